// @vitest-environment node
import { describe, expect, test } from "vitest";
import { fontPreloadTags } from "./fontPreload";

describe("fontPreloadTags", () => {
  test("preloads each woff2 face in CORS mode and nothing else", () => {
    const tags = fontPreloadTags(["assets/index-1.js", "assets/b-2.woff2", "assets/index-1.css", "assets/a-1.woff2"]);
    expect(tags.map((tag) => tag.attrs)).toEqual([
      { rel: "preload", href: "/assets/a-1.woff2", as: "font", type: "font/woff2", crossorigin: "anonymous" },
      { rel: "preload", href: "/assets/b-2.woff2", as: "font", type: "font/woff2", crossorigin: "anonymous" },
    ]);
    expect(tags.every((tag) => tag.tag === "link" && tag.injectTo === "head")).toBe(true);
  });
});
