import { describe, expect, it } from "vitest";

import { selectorHtml } from "./settings";

// Every arrow on the settings page looks alike: its name and its tooltip say which setting it steps.
describe("selectorHtml", () => {
  const onOff = [
    { value: "off", label: "Off" },
    { value: "on", label: "On" },
  ];
  const attribute = (tag: string, name: string) => tag.match(new RegExp(` ${name}="([^"]*)"`))?.[1];
  const arrows = (markup: string) =>
    [...markup.matchAll(/<button [^>]*data-step[^>]*>/g)].map(([tag]) => ({
      step: attribute(tag, "data-step"),
      name: attribute(tag, "aria-label"),
      tip: attribute(tag, "data-tip"),
    }));
  it.each([
    ["a setting of the page", "music", "Launcher music", "Launcher music"],
    ["a plugin's switch", "plugin:xp-tracker", "XP Tracker", "XP Tracker"],
    ["a plugin whose name holds markup, escaped", "plugin:odd", `Tom & "Jerry" <b>`, "Tom &#38; &#34;Jerry&#34; &#60;b&#62;"],
  ])("names the arrows of %s after it", (_, key, setting, written) => {
    expect(arrows(selectorHtml(key, onOff, "on", setting))).toEqual([
      { step: "-1", name: `Previous choice for ${written}`, tip: `Previous choice for ${written}` },
      { step: "1", name: `Next choice for ${written}`, tip: `Next choice for ${written}` },
    ]);
  });
});
