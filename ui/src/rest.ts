// The page's moving parts (the news carousel and the fire) rest while no one looks at them: while
// the page is hidden (its window minimized) or the game window has the input focus. A launcher
// spends hours like that behind the game, and every step of an animation costs the web engine a
// repaint of the window whether anyone sees it or not. Each part keeps its next step on a
// `RestingTimer`; at rest the step waits, and when the page is looked at again it runs after what
// was left of its wait, so the parts come back as they were.

/** Whether the moving parts rest, given what the page knows. */
export function resting(pageHidden: boolean, gameFocused: boolean): boolean {
  return pageHidden || gameFocused;
}

/** A one-shot timer that can be held: while held, its pending run waits, keeping the time left. */
export class RestingTimer {
  private handle: ReturnType<typeof setTimeout> | undefined;
  private run: (() => void) | undefined;
  private due = 0; // when the armed run is due (performance.now)
  private left: number | undefined; // the time left of a run that waits while held
  private held = false;

  /** Replaces the pending run, if any, with `run` after `ms`. */
  set(run: () => void, ms: number): void {
    this.clear();
    this.run = run;
    if (this.held) this.left = ms;
    else this.arm(ms);
  }

  clear(): void {
    clearTimeout(this.handle);
    this.handle = undefined;
    this.run = undefined;
    this.left = undefined;
  }

  /** Whether a run is pending, armed or waiting. */
  pending(): boolean {
    return this.run !== undefined;
  }

  hold(): void {
    if (this.held) return;
    this.held = true;
    if (this.handle === undefined) return;
    clearTimeout(this.handle);
    this.handle = undefined;
    this.left = Math.max(0, this.due - performance.now());
  }

  release(): void {
    if (!this.held) return;
    this.held = false;
    const left = this.left;
    this.left = undefined;
    if (this.run && left !== undefined) this.arm(left);
  }

  private arm(ms: number): void {
    this.due = performance.now() + ms;
    this.handle = setTimeout(() => {
      const run = this.run;
      this.handle = undefined;
      this.run = undefined;
      run?.();
    }, ms);
  }
}

const timers = new Set<RestingTimer>();
let pageHidden = false;
let gameFocused = false;

function apply(): void {
  const rest = resting(pageHidden, gameFocused);
  for (const timer of timers) {
    if (rest) timer.hold();
    else timer.release();
  }
}

/** A timer that rests with the page; it starts held when the page rests now. */
export function restingTimer(): RestingTimer {
  const timer = new RestingTimer();
  timers.add(timer);
  if (resting(pageHidden, gameFocused)) timer.hold();
  return timer;
}

/** Follows the page's visibility from here on; the game window's focus comes from `gameFocus`. */
export function watchPageRest(): void {
  const read = () => {
    pageHidden = document.visibilityState === "hidden";
    apply();
  };
  document.addEventListener("visibilitychange", read);
  read();
}

/** The native side tells whether the game window has the input focus. */
export function gameFocus(focused: boolean): void {
  gameFocused = focused === true;
  apply();
}
