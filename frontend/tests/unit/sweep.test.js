import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sweep, SWEEP_PERIOD_MS, SWEEP_STEPS } from '../../src/lib/sweep.js';

// Where the light stands, in % of its own width, after each timer step of a run.
function offsetsOver(light, milliseconds) {
  const seen = [];
  const stepMs = SWEEP_PERIOD_MS / SWEEP_STEPS;
  for (let elapsed = 0; elapsed < milliseconds; elapsed += stepMs) {
    vi.advanceTimersByTime(stepMs);
    seen.push(Number(/translateX\((-?[\d.]+)%\)/.exec(light.style.transform)[1]));
  }
  return seen;
}

describe('the sweep', () => {
  let light;
  let reduced;
  beforeEach(() => {
    vi.useFakeTimers();
    light = document.createElement('div');
    reduced = new EventTarget();
    reduced.matches = false;
    window.matchMedia = () => reduced;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.matchMedia;
  });

  it('crosses the bar once a period and is moved only while in sight', () => {
    const action = sweep(light, true);
    offsetsOver(light, SWEEP_PERIOD_MS); // from where it stood still
    const seen = offsetsOver(light, 4 * SWEEP_PERIOD_MS);
    const moves = seen.filter((offset, i) => i === 0 || offset !== seen[i - 1]);
    // The light half the bar wide: in sight between -100 % and 200 % of its width.
    expect(moves.every((offset) => offset > -100 && offset < 200)).toBe(true);
    const wraps = moves.filter((offset, i) => i > 0 && offset < moves[i - 1]).length;
    expect(wraps).toBeGreaterThanOrEqual(3);
    expect(wraps).toBeLessThanOrEqual(4);
    const pass = new Set(moves);
    expect(pass.size).toBeGreaterThan(SWEEP_STEPS / 2);
    expect(Math.min(...pass)).toBeLessThan(-50);
    expect(Math.max(...pass)).toBeGreaterThan(150);
    action.destroy();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stands out of sight when stopped, and when the desktop asks for reduced motion', () => {
    const action = sweep(light, true);
    offsetsOver(light, SWEEP_PERIOD_MS / 2);
    action.update(false);
    expect(light.style.transform).toBe('translateX(-160%)');
    expect(vi.getTimerCount()).toBe(0);

    action.update(true);
    reduced.matches = true;
    reduced.dispatchEvent(new Event('change'));
    expect(vi.getTimerCount()).toBe(0);
    expect(light.style.transform).toBe('translateX(-160%)');
    reduced.matches = false;
    reduced.dispatchEvent(new Event('change'));
    expect(new Set(offsetsOver(light, SWEEP_PERIOD_MS)).size).toBeGreaterThan(SWEEP_STEPS / 2);
    action.destroy();
  });
});
