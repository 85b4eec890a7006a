// The progress bar's light, stepped by a timer instead of a CSS animation. A CSS animation,
// stepped or not, has the engine run a frame at the display's rate; here it runs one only
// when the light moves, and none while the light is beyond the bar's ends, where moving it
// shows nothing. Each frame costs the same however little it draws: their number is the cost.

// One pass from the left end to the right, in steps of an even length. The light is half
// the bar wide and lies wholly outside it at either end of a pass.
export const SWEEP_PERIOD_MS = 1350;
export const SWEEP_STEPS = 24;
const FIRST_OFFSET = -160; // % of the light's own width
const LAST_OFFSET = 240;

function sweepOffset(step) {
  return FIRST_OFFSET + ((LAST_OFFSET - FIRST_OFFSET) * step) / SWEEP_STEPS;
}

// Whether any of the light falls inside the bar at that offset.
function sweepShows(offset) {
  return offset > -100 && offset < 200;
}

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)');

// A Svelte action: `use:sweep={moving}` moves `light` while `moving` is true, unless the
// desktop asks for reduced motion (then it stays out of sight, as it does when stopped).
export function sweep(light, moving) {
  let timer = null;
  let step = 0;
  const stepMs = SWEEP_PERIOD_MS / SWEEP_STEPS;
  const place = () => (light.style.transform = `translateX(${sweepOffset(step)}%)`);

  const advance = () => {
    let waited = 1;
    step = (step + 1) % SWEEP_STEPS;
    while (!sweepShows(sweepOffset(step))) {
      step = (step + 1) % SWEEP_STEPS;
      waited += 1;
    }
    return waited;
  };
  const next = () => {
    place();
    timer = setTimeout(next, advance() * stepMs);
  };
  const stop = () => {
    clearTimeout(timer);
    timer = null;
    step = 0;
    place();
  };
  const motion = reducedMotion();
  const follow = () => {
    const wanted = moving && !motion?.matches;
    if (wanted && timer === null) timer = setTimeout(next, advance() * stepMs);
    else if (!wanted && timer !== null) stop();
  };
  motion?.addEventListener?.('change', follow);
  place();
  follow();
  return {
    update(nowMoving) {
      moving = nowMoving;
      follow();
    },
    destroy() {
      motion?.removeEventListener?.('change', follow);
      clearTimeout(timer);
    },
  };
}
