// The page's import graph stays a tree a newcomer can draw: a region never imports another
// region (nor does a page-wide layer import one); only main.ts brings the regions together.
import { describe, expect, it } from "vitest";

const regions = new Set(["gate", "news", "play", "progress", "scene", "settings", "shell", "worlds"]);
const pageWide = new Set([
  "actions",
  "api",
  "bridge",
  "dom",
  "events",
  "focus",
  "focus-rules",
  "format",
  "icons",
  "music",
  "rest",
  "state",
  "storage",
  "tip-rules",
  "live-rules",
  "login-rules",
  "play-rules",
  "season",
  "world-rules",
]);

const sources = import.meta.glob<string>(["./*.ts", "!./*.test.ts"], { query: "?raw", import: "default", eager: true });
const moduleName = (path: string) => path.replace(/^\.\//, "").replace(/\.ts$/, "");

/** The modules of this folder that a source imports or re-exports from, types included. */
function localImports(source: string): string[] {
  const found = source.matchAll(/^\s*(?:import|export)\b[^"';]*?["']\.\/([\w-]+?)(?:\.ts)?["']/gm);
  return [...new Set([...found].map((match) => match[1]))];
}

describe("the import graph", () => {
  it("reads imports of every form", () => {
    const source = `import "./style.css";
import { a } from "./api";
import type { B } from "./state";
import {
  c,
  d,
} from "./play";
export { e } from "./worlds";
const text = "import { x } from './nope'";`;
    expect(localImports(source)).toEqual(["api", "state", "play", "worlds"]);
  });

  const modules = Object.keys(sources).map(moduleName);

  it("knows every module as a region, a page-wide layer or main", () => {
    const unknown = modules.filter((name) => name !== "main" && !regions.has(name) && !pageWide.has(name));
    expect(unknown).toEqual([]);
  });

  it.each(modules.filter((name) => name !== "main"))("%s imports no region and not main", (name) => {
    const reached = localImports(sources[`./${name}.ts`]).filter((target) => regions.has(target) || target === "main");
    expect(reached).toEqual([]);
  });
});
