import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const assets = join(import.meta.dirname, '..', '..', 'src', 'assets');

// The application segments before a JPEG's image data, as [marker, leading bytes].
function jpegSegments(data) {
  const segments = [];
  for (let at = 2; at < data.length && data[at + 1] !== 0xda; at += 2 + data.readUInt16BE(at + 2)) {
    segments.push([data[at + 1], data.subarray(at + 4, at + 16).toString('latin1')]);
  }
  return segments;
}

describe('the pictures', () => {
  // An embedded profile has the engine convert every pixel at the window's start, to the sRGB it assumes anyway.
  it.each(readdirSync(assets).filter((file) => file.endsWith('.jpg')))('%s carries no colour profile', (file) => {
    const segments = jpegSegments(readFileSync(join(assets, file)));
    expect(segments.length).toBeGreaterThan(0);
    expect(segments.filter(([marker, start]) => marker === 0xe2 && start === 'ICC_PROFILE\0')).toEqual([]);
  });
});
