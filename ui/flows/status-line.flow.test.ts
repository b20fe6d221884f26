// The status line under the Play panel tells the truth about the game window: a line about the
// window (the launch into it, a world switch in it) goes when the native side says the window has
// closed; its focus coming and going leaves the line, and so does the window's end any other line.
import assert from "node:assert/strict";
import { afterAll, beforeAll, describe, it } from "vitest";

import type { Page } from "playwright-core";

import { type Harness, startHarness } from "./harness";
import { closePage, emit, openPage, waitCalls } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

const detail = (page: Page) => page.textContent("#progress-detail");

/** The home view once its start-up has run: the client is current and Play can be pressed. */
async function readyPage(scenario: () => void = () => {}): Promise<Page & { errors: string[] }> {
  const page = await openPage(run, scenario);
  await waitCalls(page, "check_launcher_update", 1);
  await page.waitForSelector("#play:not([disabled])");
  return page;
}

describe("the status line and the game window", () => {
  it.each([
    ["with an account", () => {}, "World 1: logging in as ann."],
    [
      "without one",
      () => localStorage.setItem("launcher-selected-profile", "__none"),
      "World 1: log in in the game window.",
    ],
  ])("a launch %s is told until the game window closes, not when it loses the focus", async (_, scenario, launched) => {
    const page = await readyPage(scenario);
    await page.click("#play");
    await page.waitForFunction((text) => document.querySelector("#progress-detail")!.textContent === text, launched);

    await emit(page, "game-focus", true);
    await emit(page, "game-focus", false);
    assert.equal(await detail(page), launched);

    await emit(page, "game-focus", true);
    await emit(page, "game-focus", false);
    await emit(page, "game-closed", null);
    assert.equal(await detail(page), "");
    assert.equal(await page.textContent("#progress-label"), "Ready");
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  it("a failed world switch goes with the window, a failed launch stays", async () => {
    const page = await readyPage();
    await emit(page, "switch-failed", "the game page did not answer");
    assert.equal(await detail(page), "Unable to switch worlds: the game page did not answer");
    await emit(page, "game-closed", null);
    assert.equal(await detail(page), "");

    await page.evaluate(() => {
      window.__fake.handlers.launch_game = () => {
        throw "the client could not start";
      };
    });
    await page.click("#play");
    await page.waitForFunction(() => document.querySelector("#progress-detail")!.textContent!.startsWith("Unable to launch"));
    await emit(page, "game-closed", null);
    assert.equal(await detail(page), "Unable to launch: the client could not start");
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });
});
