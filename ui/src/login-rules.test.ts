import { describe, expect, it } from "vitest";
import type { ProfileSummary } from "./api";
import { profileForLogin, uuidV4 } from "./login-rules";

const profile = (id: string, username: string, change: Partial<ProfileSummary> = {}): ProfileSummary => ({
  id, label: `label ${id}`, username, script: null, args: null, hasPassword: true, ...change,
});

describe("profileForLogin", () => {
  const profiles = [
    profile("p1", "Ann", { script: "bot.js", args: "--fast" }),
    profile("p2", "ANN"),
    profile("p3", "bob"),
  ];
  it.each([
    ["matches letter case aside and takes the case typed now", "aNN", { id: "p1", label: "label p1", username: "aNN", script: "bot.js", args: "--fast" }],
    ["matches exactly", "bob", { id: "p3", label: "label p3", username: "bob", script: null, args: null }],
    ["makes a new profile", "cid", { id: "new-id", label: "cid", username: "cid", script: null, args: null }],
  ])("%s", (_, username, expected) => {
    expect(profileForLogin(profiles, username, () => "new-id")).toEqual(expected);
  });
});

describe("uuidV4", () => {
  it("is canonical, version 4 and different each time", () => {
    const ids = new Set(Array.from({ length: 50 }, uuidV4));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
