// The login scene follows the date: one page per season with the page's clock set, each shown as
// the player finds it, written to VESSMARK_SCREENSHOTS (default: a folder in the system's
// temporary folder) as scene-{picture}.png.
import assert from "node:assert/strict";
import { join } from "node:path";
import { afterAll, beforeAll, describe, it } from "vitest";

import { type Harness, screenshots as shots, startHarness } from "./harness";
import { closePage, openPage } from "./command-fake";

let run: Harness;
beforeAll(async () => {
  run = await startHarness();
});
afterAll(async () => {
  await run?.close();
});

const seasons = [
  { day: "2026-07-14T20:00:00", picture: "login-default.png", fire: true },
  { day: "2026-10-20T20:00:00", picture: "login-halloween.png", fire: false },
  { day: "2026-12-14T20:00:00", picture: "login-christmas.png", fire: false },
  { day: "2026-04-05T10:00:00", picture: "login-easter.png", fire: false },
];

describe("the scene of the day", () => {
  for (const season of seasons) {
    it(`${season.day.slice(0, 10)} shows ${season.picture}`, async () => {
      const page = await openPage(run, () => {}, undefined, new Date(season.day));
      await page.waitForSelector(".scene");
      const picture = await page.evaluate(() => getComputedStyle(document.querySelector(".scene")!).backgroundImage);
      assert.match(picture, new RegExp(`/scenes/${season.picture.replace(".", "\\.")}"?\\)$`));
      // Shot once the picture is decoded and drawn, and with the fire when the scene has one.
      await page.evaluate(async (name) => {
        const image = new Image();
        image.src = `./scenes/${name}`;
        await image.decode();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      }, season.picture);
      if (season.fire) await page.waitForSelector(".scene-fire");
      else assert.equal(await page.$(".scene-fire"), null);
      await page.waitForSelector(".world");
      await page.screenshot({ path: join(shots, `scene-${season.picture}`) });
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }
});
