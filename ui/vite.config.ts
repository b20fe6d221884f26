// The page build: one module script and one style sheet with tagged names under `assets/`, the
// page document, and everything under `public/` (pictures, sprite description, tune) copied as it
// is. The native build embeds the output folder into the launcher.
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  publicDir: "public",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every file stays a file of its own: the launcher serves them by path.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash:8].js",
        // The one style sheet carries the page's name, whatever the source file is called.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash:8].css" : "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
