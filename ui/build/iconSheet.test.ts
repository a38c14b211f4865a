// @vitest-environment node
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import subsetFont from "subset-font";
import { describe, expect, test } from "vitest";
import { ICON_NAMES } from "../frame/icons";
import { glyphText, keepIconRules } from "./iconSheet";
// The installed sheet as it comes (the build trims only plain imports of it).
import installedSheet from "@tabler/icons-webfont/dist/tabler-icons.min.css?raw";

describe("the icon sheet", () => {
  test("keeps the face, the base rule and the named glyphs only, in both sheet spellings", () => {
    const css =
      '@font-face{font-family:"tabler-icons"}.ti{line-height:1}.ti-a:before{content:"\\ea01"}' +
      '.ti-a-off:before{content:"\\ea02"}\n.ti-b::before {\n  content: "\\ea03";\n}\n.ti-c:before{content:"\\ea04"}';
    expect(keepIconRules(css, ["a", "b"])).toEqual({
      css: '@font-face{font-family:"tabler-icons"}.ti{line-height:1}.ti-a:before{content:"\\ea01"}\n.ti-b::before {\n  content: "\\ea03";\n}\n',
      missing: [],
    });
  });

  test("names a glyph the sheet lacks", () => {
    expect(keepIconRules('.ti-a:before{content:"\\ea01"}', ["a", "nope"]).missing).toEqual(["nope"]);
  });

  test("every icon the page uses is in the installed font", () => {
    expect(installedSheet.length).toBeGreaterThan(100_000);
    const { css, missing } = keepIconRules(installedSheet, ICON_NAMES);
    expect(missing).toEqual([]);
    expect(css.match(/\.ti-[a-z0-9-]+:before/g)).toHaveLength(ICON_NAMES.length);
  });

  test("the font keeps the characters of the kept rules only", async () => {
    expect(glyphText('.ti-a:before{content:"\\ea01"}\n.ti-b::before {\n  content: "\\f4a2";\n}.ti{x:1}')).toBe("\uea01\uf4a2");
    const { css } = keepIconRules(installedSheet, ICON_NAMES);
    const text = glyphText(css);
    expect([...text]).toHaveLength(ICON_NAMES.length);
    const require = createRequire(import.meta.url);
    const font = readFileSync(require.resolve("@tabler/icons-webfont/dist/fonts/tabler-icons.woff2"));
    const trimmed = await subsetFont(font, text, { targetFormat: "woff2" });
    expect(trimmed.subarray(0, 4).toString("latin1")).toBe("wOF2");
    expect(trimmed.length).toBeLessThan(font.length / 20);
    // Only the empty glyph survives a subset to characters the font lacks.
    const none = await subsetFont(font, "A", { targetFormat: "woff2" });
    expect(trimmed.length).toBeGreaterThan(none.length * 2);
  });
});
