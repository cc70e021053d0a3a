/// <reference types="vitest" />
import { defineConfig } from "vite";

// The build output is embedded into the program, which serves it from its own URI scheme:
// exactly the page document, one script, one style sheet and the two images of public/.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    target: "es2020",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
    // Limits guard against hangs only: on a loaded machine a test's first import of a module,
    // transformed on demand, took longer than the default 5 s, and the test that timed out ran
    // on into the next one.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
