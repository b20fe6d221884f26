import { describe, expect, it } from "vitest";
import { escapeHtml, siteAddress } from "./dom";

describe("escapeHtml", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    [5, "5"],
    ["plain text", "plain text"],
    [`<a href="x">Tom & 'Jerry'</a>`, "&#60;a href=&#34;x&#34;&#62;Tom &#38; &#39;Jerry&#39;&#60;/a&#62;"],
    ["&&<<>>", "&#38;&#38;&#60;&#60;&#62;&#62;"],
    ["&#38;", "&#38;#38;"],
    ["ünïcödé – …", "ünïcödé – …"],
  ])("%j gives %j", (value, expected) => {
    expect(escapeHtml(value)).toBe(expected);
  });
});

describe("siteAddress", () => {
  it.each([
    [null, "/hiscores", "http://127.0.0.1:3000/hiscores"],
    ["", "/hiscores", "http://127.0.0.1:3000/hiscores"],
    ["https://vessmark.example", "", "https://vessmark.example"],
    ["https://vessmark.example/", "/account", "https://vessmark.example/account"],
    ["https://vessmark.example//", "/register", "https://vessmark.example/register"],
    ["https://vessmark.example/base/", "/news/12", "https://vessmark.example/base/news/12"],
  ])("site %j and path %j give %j", (site, path, expected) => {
    expect(siteAddress(site, path)).toBe(expected);
  });
});
