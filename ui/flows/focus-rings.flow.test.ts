// Every control that Tab reaches shows where the focus is: its ring is drawn, and nothing cuts it
// away, neither a clip-path of the control or of a box around it, nor a box around it that clips
// its overflow (the window, the news box, a scrolling list). Fields and selects show the focus by
// their border instead of a ring. Walked with the keyboard through the login gate, the home view,
// the settings page and the news page.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type Harness, startHarness } from "./harness";
import { closePage, openSettings, openStillPage, waitCalls } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

interface Stop {
  name: string;
  place: number; // the control's place among the document's elements
  fault: string | null;
}

// The focused control and what, if anything, hides its ring.
function ringOfFocused(): Stop | null {
  const control = document.activeElement;
  if (!(control instanceof HTMLElement) || control === document.body) return null;
  const nameOf = (element: Element) =>
    `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ""}${[...element.classList].map((c) => `.${c}`).join("")}`;
  const place = [...document.querySelectorAll("*")].indexOf(control);
  const name = `${nameOf(control)}${control.id ? "" : ` "${control.textContent?.trim() ?? ""}"`}`;
  const style = getComputedStyle(control);
  if (!control.matches(":focus-visible")) return { name, place, fault: "not focused from the keyboard" };
  // A ring may lie on a layer above what the control holds and what lies over it, drawn by the
  // control or by a box around it while the control has the focus (the news box, for a slide).
  const layers = [control, control.parentElement, control.parentElement?.parentElement].filter((e) => e instanceof Element);
  const onLayer = layers.some((element) => {
    const layer = getComputedStyle(element, "::after");
    return layer.content !== "none" && layer.content !== "normal" && parseFloat(layer.borderTopWidth) >= 2;
  });
  if (!onLayer && (style.outlineStyle === "none" || parseFloat(style.outlineWidth) === 0)) {
    return { name, place, fault: control.matches("input, select, textarea") ? null : "draws no ring" };
  }
  if (style.clipPath !== "none") return { name, place, fault: "its own clip-path cuts the ring" };
  const reach = onLayer ? 0 : parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
  const box = control.getBoundingClientRect();
  const ring = { left: box.left - reach, top: box.top - reach, right: box.right + reach, bottom: box.bottom + reach };
  for (let around = control.parentElement; around; around = around.parentElement) {
    const outer = getComputedStyle(around);
    if (outer.clipPath !== "none") return { name, place, fault: `the clip-path of ${nameOf(around)} cuts the ring` };
    const clipsX = outer.overflowX !== "visible";
    const clipsY = outer.overflowY !== "visible";
    if (!clipsX && !clipsY) continue;
    const frame = around.getBoundingClientRect();
    const left = frame.left + around.clientLeft;
    const top = frame.top + around.clientTop;
    const inner = { left, top, right: left + around.clientWidth, bottom: top + around.clientHeight };
    if ((clipsX && (ring.left < inner.left - 0.5 || ring.right > inner.right + 0.5)) ||
        (clipsY && (ring.top < inner.top - 0.5 || ring.bottom > inner.bottom + 0.5))) {
      return { name, place, fault: `${nameOf(around)} clips the ring` };
    }
  }
  return { name, place, fault: null };
}

// Presses Tab until the focus comes back to a control it was on; answers every stop.
async function walk(page: import("playwright-core").Page): Promise<Stop[]> {
  const stops: Stop[] = [];
  for (let press = 0; press < 200; press++) {
    await page.keyboard.press("Tab");
    const stop = await page.evaluate(ringOfFocused);
    if (!stop) continue;
    if (stops.length > 0 && stop.place === stops[0].place) return stops;
    stops.push(stop);
  }
  return stops;
}

const faults = (view: string, stops: Stop[]) =>
  stops.filter((stop) => stop.fault).map((stop) => `${view}: ${stop.name}: ${stop.fault}`);

describe("focus rings", () => {
  it("show on every control Tab reaches in the gate, the home view, the settings and the news page", async () => {
    // The page's clock stands still: a slide that moves on while Tab is on it carries the focus
    // along, and its ring moves through the news box's edge.
    const page = await openStillPage(run, () => {
      window.__fake.handlers.load_profiles = [];
    });
    await page.waitForSelector("#login-gate:not([hidden])");
    const gate = await walk(page);
    assert.ok(gate.some((stop) => stop.name.includes("#gate-continue")), "Tab reaches Continue");
    const found = faults("login gate", gate);

    await page.click("#gate-skip");
    await page.waitForSelector("#login-gate[hidden]", { state: "attached" });
    await waitCalls(page, "check_launcher_update", 1);
    await page.waitForSelector(".world");
    const home = await walk(page);
    for (const wanted of ["#win-close", ".slide-arrow", ".world", "#play"]) {
      assert.ok(home.some((stop) => stop.name.includes(wanted)), `Tab reaches ${wanted}`);
    }
    found.push(...faults("home view", home));

    await openSettings(page);
    const settings = await walk(page);
    assert.ok(settings.some((stop) => stop.name.includes("#win-close")), "Tab reaches the title bar on the settings page");
    found.push(...faults("settings page", settings));

    await page.click("#win-settings");
    await page.waitForSelector("#settings[hidden]", { state: "attached" });
    await page.click("#nav-news");
    await page.waitForSelector("#news-page:not([hidden])");
    const news = await walk(page);
    assert.ok(news.some((stop) => stop.name.includes("#win-close")), "Tab reaches the title bar on the news page");
    found.push(...faults("news page", news));
    assert.deepEqual(found, []);
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});
