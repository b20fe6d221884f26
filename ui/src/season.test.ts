import { describe, expect, it } from "vitest";
import { fireLayout, seasonalScene } from "./season";

describe("seasonalScene", () => {
  it.each([
    [2026, 10, 14, "login-default.png", true],
    [2026, 10, 15, "login-halloween.png", false],
    [2026, 10, 31, "login-halloween.png", false],
    [2026, 11, 1, "login-default.png", true],
    [2026, 12, 1, "login-christmas.png", false],
    [2026, 12, 31, "login-christmas.png", false],
    [2027, 1, 1, "login-default.png", true],
    [2027, 3, 31, "login-default.png", true],
    [2027, 4, 1, "login-easter.png", false],
    [2027, 4, 20, "login-easter.png", false],
    [2027, 4, 21, "login-default.png", true],
  ])("%i-%i-%i shows %s (fire %s)", (year, month, day, picture, fire) => {
    // Local time: a date just before local midnight still counts as that day.
    expect(seasonalScene(new Date(year, month - 1, day, 23, 59))).toEqual({ picture, fire });
  });
});

const shipped = {
  frames: Array.from({ length: 16 }, (_, n) => ({
    frame: { x: 472 * (n % 4), y: 145 * Math.floor(n / 4), w: 472, h: 145 },
    spriteSourceSize: { x: 20, y: 42, w: 472, h: 145 },
    duration: 70,
  })),
  meta: { size: { w: 1888, h: 580 } },
};

describe("fireLayout", () => {
  it("places the shipped fire and walks its four-by-four grid", () => {
    const layout = fireLayout(shipped)!;
    expect(layout.left).toBe("3.90625%");
    expect(parseFloat(layout.top)).toBeCloseTo(12.1387, 3);
    expect(layout.width).toBe("92.1875%");
    expect(parseFloat(layout.height)).toBeCloseTo(41.9075, 3);
    expect(layout.size).toBe("400% 400%");
    expect(layout.frames.map((f) => [parseFloat(f.x).toFixed(2), parseFloat(f.y).toFixed(2)]).slice(0, 6)).toEqual([
      ["0.00", "0.00"],
      ["33.33", "0.00"],
      ["66.67", "0.00"],
      ["100.00", "0.00"],
      ["0.00", "33.33"],
      ["33.33", "33.33"],
    ]);
    expect(layout.frames.reduce((sum, f) => sum + f.duration, 0)).toBe(1120);
  });

  it.each([
    ["no description", null],
    ["no frames", { frames: [], meta: { size: { w: 10, h: 10 } } }],
    ["frames not a list", { frames: "x" }],
  ])("gives no fire for %s", (_, description) => {
    expect(fireLayout(description)).toBeNull();
  });

  it("uses 100 ms for a missing or zero duration and 0% on an axis one frame wide", () => {
    const layout = fireLayout({
      frames: [{ frame: { x: 0, y: 0, w: 10, h: 10 }, duration: 0 }, { frame: { x: 10, y: 0, w: 10, h: 10 } }],
      meta: { size: { w: 20, h: 10 } },
    })!;
    expect(layout.frames).toEqual([
      { x: "0%", y: "0%", duration: 100 },
      { x: "100%", y: "0%", duration: 100 },
    ]);
  });
});
