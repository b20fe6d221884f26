import { describe, expect, it } from "vitest";
import { categoryLabel, newsPicture, slideSummary, welcome } from "./news-rules";

describe("news rules", () => {
  it.each([
    [0, "Website"],
    [1, "Game"],
    [2, "Technical"],
    [3, "News"],
    [-1, "News"],
    [undefined, "News"],
  ])("category %j is labelled %j", (category, label) => {
    expect(categoryLabel(category)).toBe(label);
  });

  it.each([
    [{ id: 5 }, 0, "update.png"],
    [{ id: 0 }, 0, "login-dusk.png"],
    [{ id: 5 }, 1, "login-default.png"],
    [{ id: 5 }, 4, "login-halloween.png"],
    [{ id: 5 }, 5, "login-dusk.png"],
  ])("article %j at %i shows %s", (article, index, picture) => {
    expect(newsPicture({ title: "", summary: "", ...article }, index)).toBe(picture);
    expect(newsPicture(welcome, 0)).toBe("login-dusk.png");
  });

  it.each([
    ["", ""],
    ["Done.", "Done."],
    ["Really?", "Really?"],
    ["Wow!", "Wow!"],
    ["More to come", "More to come…"],
  ])("summary %j reads %j", (summary, text) => {
    expect(slideSummary(summary)).toBe(text);
  });
});
