import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RestingTimer, resting } from "./rest";

describe("resting", () => {
  it.each([
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [true, true, true],
  ])("page hidden %s, game focused %s: rests %s", (hidden, focused, rests) => {
    expect(resting(hidden, focused)).toBe(rests);
  });
});

describe("RestingTimer", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("runs once after its time, and a new set replaces the pending run", () => {
    const timer = new RestingTimer();
    const runs: string[] = [];
    timer.set(() => runs.push("a"), 1000);
    vi.advanceTimersByTime(600);
    timer.set(() => runs.push("b"), 1000);
    vi.advanceTimersByTime(999);
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual(["b"]);
    expect(timer.pending()).toBe(false);
    vi.advanceTimersByTime(5000);
    expect(runs).toEqual(["b"]);
  });

  it("waits while held and then runs after the time that was left", () => {
    const timer = new RestingTimer();
    let runs = 0;
    timer.set(() => runs++, 8000);
    vi.advanceTimersByTime(5000);
    timer.hold();
    vi.advanceTimersByTime(60 * 60 * 1000);
    expect(runs).toBe(0);
    expect(timer.pending()).toBe(true);
    timer.hold(); // a second hold keeps the time left
    timer.release();
    vi.advanceTimersByTime(2999);
    expect(runs).toBe(0);
    vi.advanceTimersByTime(1);
    expect(runs).toBe(1);
  });

  it("set while held waits its whole time from the release; clear while held leaves nothing", () => {
    const timer = new RestingTimer();
    let runs = 0;
    timer.hold();
    timer.set(() => runs++, 70);
    vi.advanceTimersByTime(1000);
    expect(runs).toBe(0);
    timer.release();
    vi.advanceTimersByTime(69);
    expect(runs).toBe(0);
    vi.advanceTimersByTime(1);
    expect(runs).toBe(1);

    timer.set(() => runs++, 70);
    timer.hold();
    timer.clear();
    timer.release();
    vi.advanceTimersByTime(1000);
    expect(runs).toBe(1);
    expect(timer.pending()).toBe(false);
  });

  it("a release without a hold changes nothing", () => {
    const timer = new RestingTimer();
    let runs = 0;
    timer.set(() => runs++, 100);
    timer.release();
    vi.advanceTimersByTime(100);
    expect(runs).toBe(1);
  });
});
