import { defineConfig } from "vite";

// The page is served from the app's own scheme, so every URL is root-relative and
// the build output holds nothing but the page, its hashed script and stylesheet and
// the on-demand window-control chunk.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: false,
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
} as never);
