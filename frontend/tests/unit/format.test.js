import { describe, expect, it } from 'vitest';
import { clampPercent, fileLabel, formatBytes } from '../../src/lib/format.js';

describe('formatBytes', () => {
  it.each([
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [254400082, '242.6 MB'],
    [2 * 1024 ** 4, '2048.0 GB'],
    [0, '0 B'],
    [-5, '0 B'],
    [NaN, '0 B'],
    [Infinity, '0 B'],
    ['12', '0 B'],
    [0.5, '0.5 B'],
    [1024 * 1.25, '1.3 KB'],
  ])('%s gives %s', (value, text) => {
    expect(formatBytes(value)).toBe(text);
  });
});

describe('fileLabel', () => {
  const letters = 'abcdefghijklmnopqrstuvwxyzabcdefghij';
  it.each([
    ['', 'Preparando os arquivos...'],
    [
      'packages/data/things/1511/sprites-74e2189964b3bce29e992a8108.lzma',
      'Baixando things / 1511 / sprites-74e2189964b3bce29e992a8108',
    ],
    [`a/b/c/${letters}.txt`, `Baixando b / c / ${letters.slice(0, 28)}….txt`],
    ['init.lua', 'Baixando init.lua'],
    ['packages/4c806563864f1160/data/f0.dat.lzma', 'Baixando data / f0.dat'],
    ['packages/4c806563864f1160/init.lua.lzma', 'Baixando init.lua'],
    ['packages/modules/game%20bot/main%2Blua.lua', 'Baixando modules / game bot / main+lua.lua'],
    ['data/.hidden-file-name-that-is-rather-long-indeed', 'Baixando data / .hidden-file-name-that-is-ra…'],
    ['data/sub/', 'Baixando data / sub / data/sub/'],
  ])('%j gives %j', (download, label) => {
    expect(fileLabel(download)).toBe(label);
  });

  it('gives nothing for text that is not percent-encoding', () => {
    expect(fileLabel('data/%E0%A4%A')).toBeNull();
  });
});

describe('clampPercent', () => {
  it.each([
    [50.5, 50.5],
    [140, 100],
    [-3, 0],
    [NaN, 0],
    [undefined, 0],
  ])('%s gives %s', (value, clamped) => {
    expect(clampPercent(value)).toBe(clamped);
  });
});
