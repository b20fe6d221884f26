// Small readers and waiters over a page driven by the fake bridge.

export const calls = (page, name) => page.evaluate((command) => window.__fake.callsOf(command), name);

export const waitCalls = (page, name, count) =>
  page.waitForFunction(([command, wanted]) => window.__fake.callsOf(command).length >= wanted, [name, count]);

export const waitPending = (page, name) => page.waitForFunction((command) => window.__fake.pending(command) > 0, name);

/** Settles the oldest held call of `name` and lets the page run its handlers. */
export async function settle(page, name, value, error) {
  await page.evaluate(([command, answer, failure]) => window.__fake.settle(command, answer, failure ?? undefined), [name, value ?? null, error ?? null]);
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
}

export const classesOf = (page, selector) => page.evaluate((s) => [...document.querySelector(s).classList], selector);

/** What the progress region shows. */
export const region = (page) =>
  page.evaluate(() => ({
    label: document.querySelector("#progress-label").textContent,
    track: !document.querySelector("#progress-track").hidden,
    bar: document.querySelector("#progress-bar").style.width,
    sweeping: document.querySelector("#progress-bar").classList.contains("indeterminate"),
    percent: document.querySelector("#progress-percent").textContent,
    detail: document.querySelector("#progress-detail").textContent,
  }));

/** Opens the settings page and waits until the hub list has arrived. */
export async function openSettings(page) {
  await page.waitForFunction(() => document.querySelector("#settings").hidden);
  await page.click("#win-settings");
  await page.waitForSelector("#settings:not([hidden]) #plugin-rows");
  await page.waitForFunction(() => !document.querySelector("#plugin-rows").textContent.includes("Checking the Plugin Hub"));
}

/** The settings page's status line, once it reads `text`. */
export const waitStatus = (page, text) =>
  page.waitForFunction((wanted) => document.querySelector("#settings-status")?.textContent === wanted, text);
