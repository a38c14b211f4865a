import { defineConfig } from "vite";
import { bundleCheck, woff2Only } from "./build/bundlePolicy";
import { fontPreload } from "./build/fontPreload";
import { iconSheet } from "./build/iconSheet";
import { ICON_NAMES } from "./frame/icons";

// The page is served from the app's own scheme under a strict content policy, so
// every URL is root-relative, nothing is inlined (no data: fonts, no inline script or
// style, no module-preload helper) and the build output holds the page, its hashed
// script and stylesheet, the on-demand window-control chunk and the woff2 faces, which
// the page preloads.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [iconSheet(ICON_NAMES), woff2Only(), fontPreload(), bundleCheck()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
    // Style sheets are read as text by the theme and colour checks.
    css: { include: [/\.css(?:\?|$)/] },
  },
} as never);
