import { describe, expect, it } from 'vitest';
import { formatSpeed, formatTimeLeft, paceText, TransferPace } from '../../src/lib/pace.js';

describe('formatSpeed and formatTimeLeft', () => {
  it.each([
    [0, ''],
    [512, '512.0 B/s'],
    [1536, '1.5 KB/s'],
    [4.2 * 1024 * 1024, '4.2 MB/s'],
    [1.25 * 1024 ** 3, '1.3 GB/s'],
  ])('%d bytes a second read %j', (speed, text) => expect(formatSpeed(speed)).toBe(text));

  it.each([
    [null, ''],
    [12, 'menos de 1 min'],
    [100, 'cerca de 2 min'],
    [3600, 'cerca de 1 h'],
    [3900, 'cerca de 1 h 5 min'],
  ])('%j seconds read %j', (seconds, text) => expect(formatTimeLeft(seconds)).toBe(text));
});

describe('TransferPace', () => {
  it('shows the speed at once and the time left only once the speed has held', () => {
    const pace = new TransferPace();
    const megabyte = 1024 * 1024;
    for (let ms = 0; ms <= 2000; ms += 350) pace.sample(ms, (ms / 1000) * 4.2 * megabyte);
    expect(paceText(pace.bytesPerSecond, pace.secondsLeft(100 * megabyte))).toBe('4.2 MB/s');
    for (let ms = 2100; ms <= 4200; ms += 350) pace.sample(ms, (ms / 1000) * 4.2 * megabyte);
    expect(paceText(pace.bytesPerSecond, pace.secondsLeft(500 * megabyte))).toBe('4.2 MB/s · cerca de 2 min');
  });

  it('says nothing while nothing moves', () => {
    const pace = new TransferPace();
    for (let ms = 0; ms <= 6000; ms += 350) pace.sample(ms, 1000);
    expect(paceText(pace.bytesPerSecond, pace.secondsLeft(5000))).toBe('');
  });
});
