// Build plugin that lists the page's woff2 faces in its head as preloads, so that they
// load while the script starts rather than when the first layout finds them: the
// first screen then paints with its fonts in its first frame.

import type { HtmlTagDescriptor, Plugin } from "vite";

/** One preload per woff2 file of the bundle, in name order. */
export function fontPreloadTags(fileNames: readonly string[], base = "/"): HtmlTagDescriptor[] {
  return fileNames
    .filter((name) => name.endsWith(".woff2"))
    .sort()
    .map((name) => ({
      tag: "link",
      // Fonts are always fetched in CORS mode; a preload without it would not be used.
      attrs: { rel: "preload", href: base + name, as: "font", type: "font/woff2", crossorigin: "anonymous" },
      injectTo: "head",
    }));
}

export function fontPreload(): Plugin {
  return {
    name: "quillon:font-preload",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (_html, context) => fontPreloadTags(Object.keys(context.bundle ?? {})),
    },
  };
}
