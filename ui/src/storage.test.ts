import { describe, expect, it } from "vitest";
import { storedWorldId } from "./storage";

describe("storedWorldId", () => {
  it.each([
    [null, null],
    ["", null],
    ["0", null],
    ["abc", null],
    ["7", 7],
    ["42", 42],
    [" 3 ", 3],
  ])("%j gives %j", (text, id) => {
    expect(storedWorldId(text)).toBe(id);
  });
});
