import { describe, expect, test } from "vitest";
import { ICON_NAMES } from "../frame/icons";
import { keepIconRules } from "./iconSheet";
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
});
