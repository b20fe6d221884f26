// The page flows: the built pages in headless Chromium. Run after the page build.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.flow.test.ts"],
    environment: "node",
    // Hang guards: a flow makes several waits of up to 20 s each on a busy machine.
    testTimeout: 90000,
    hookTimeout: 60000,
    fileParallelism: false,
  },
});
