// Vitest settings for the page benchmarks under bench/: a benchmark's bare imports
// (preact, vitest) resolve as if made from ui/, so it shares the page's packages.
// Run from ui/: `npx vitest bench --run --config ../bench/vitest.config.mjs`.
const benchDir = new URL(".", import.meta.url).pathname;
const uiEntry = new URL("../ui/index.html", import.meta.url).pathname;

const pagePackages = {
  name: "page-packages",
  enforce: "pre",
  resolveId(source, importer, options) {
    if (!importer?.startsWith(benchDir) || source.startsWith(".") || source.startsWith("/")) return null;
    return this.resolve(source, uiEntry, { ...options, skipSelf: true });
  },
};

export default {
  root: new URL("..", import.meta.url).pathname,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [pagePackages],
  test: {
    environment: "jsdom",
    benchmark: { include: ["bench/**/*.bench.{ts,tsx}"] },
    css: { include: [/\.css(?:\?|$)/] },
  },
};
