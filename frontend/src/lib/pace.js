import { formatBytes } from './format.js';

// How fast a run goes and how long it still needs, from the bytes done as
// the screen polls them.

// The speed is what the last seconds brought: long enough to smooth a
// bursty line, short enough to follow a real change.
const SPEED_WINDOW_MS = 5000;
// A time left from less than this would be a guess.
const STEADY_AFTER_MS = 3000;
// How much of each new estimate the shown time left takes.
const SMOOTHING = 0.3;

export class TransferPace {
  #samples = [];
  #smoothedSeconds = null;

  // Bytes done by `atMs` (a count may fall back when a file starts over).
  sample(atMs, doneBytes) {
    this.#samples.push({ at: atMs, bytes: doneBytes });
    while (this.#samples.length > 2 && this.#samples[1].at <= atMs - SPEED_WINDOW_MS) this.#samples.shift();
  }

  get bytesPerSecond() {
    if (this.#samples.length < 2) return 0;
    const first = this.#samples[0];
    const last = this.#samples[this.#samples.length - 1];
    const seconds = (last.at - first.at) / 1000;
    const bytes = last.bytes - first.bytes;
    return seconds > 0 && bytes > 0 ? bytes / seconds : 0;
  }

  // Seconds the remaining bytes need, or null until the speed has held a few seconds.
  secondsLeft(remainingBytes) {
    const speed = this.bytesPerSecond;
    const first = this.#samples[0];
    const last = this.#samples[this.#samples.length - 1];
    if (this.#samples.length < 2 || last.at - first.at < STEADY_AFTER_MS || speed <= 0) return null;
    const estimate = Math.max(remainingBytes, 0) / speed;
    this.#smoothedSeconds =
      this.#smoothedSeconds === null ? estimate : this.#smoothedSeconds + SMOOTHING * (estimate - this.#smoothedSeconds);
    return Math.ceil(this.#smoothedSeconds);
  }
}

// "4.2 MB/s": written like the byte counts beside it.
export function formatSpeed(bytesPerSecond) {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '';
  return `${formatBytes(bytesPerSecond)}/s`;
}

// "cerca de 2 min": a time left as a person says it, never to the second.
export function formatTimeLeft(seconds) {
  if (seconds === null || !Number.isFinite(seconds)) return '';
  if (seconds < 60) return 'menos de 1 min';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `cerca de ${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `cerca de ${hours} h` : `cerca de ${hours} h ${rest} min`;
}

// The line beside the progress: the speed, then the time left once it means something.
export function paceText(bytesPerSecond, seconds) {
  const speed = formatSpeed(bytesPerSecond);
  if (!speed) return '';
  const left = formatTimeLeft(seconds);
  return left ? `${speed} · ${left}` : speed;
}
