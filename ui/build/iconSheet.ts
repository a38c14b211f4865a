// Cuts the icon font down to the glyphs the page uses (frame/icons.ts): its class
// sheet, which has a rule per glyph, thousands of them, and the font file itself,
// which holds every glyph (≈ 500 KB of woff2 that the web view decodes at the first
// screen). Shipping only the used ones saves the sheet's parsing and selector
// matching and the font's decoding (bench/run resources: ≈ 5 MiB of the process
// tree's memory for the sheet).

import subsetFont from "subset-font";
import type { Plugin } from "vite";

const GLYPH_RULE = /\.ti-([a-z0-9-]+):{1,2}before\s*\{[^}]*\}/g;
const GLYPH_CONTENT = /content\s*:\s*"\\([0-9a-fA-F]+)"/;
const ICON_FONT_FILE = /(^|\/)tabler-icons[^/]*\.woff2$/;

/** The characters the kept glyph rules of a trimmed sheet draw. */
export function glyphText(css: string): string {
  let text = "";
  for (const [rule] of css.matchAll(GLYPH_RULE)) {
    const code = GLYPH_CONTENT.exec(rule)?.[1];
    if (code) text += String.fromCodePoint(Number.parseInt(code, 16));
  }
  return text;
}

/** The sheet with only the glyph rules of `names` (other rules stay), and the names it lacks. */
export function keepIconRules(css: string, names: readonly string[]): { css: string; missing: string[] } {
  const wanted = new Set(names);
  const found = new Set<string>();
  const kept = css.replace(GLYPH_RULE, (rule, name: string) => {
    if (!wanted.has(name)) return "";
    found.add(name);
    return rule;
  });
  return { css: kept, missing: names.filter((name) => !found.has(name)) };
}

/**
 * Trims the icon font's sheet to `names` and its woff2 file to their glyphs; a name
 * without a glyph fails the build.
 */
export function iconSheet(names: readonly string[]): Plugin {
  let glyphs = "";
  return {
    name: "quillon:icon-sheet",
    enforce: "pre",
    transform(code, id) {
      if (!/\/@tabler\/icons-webfont\/.*\.css$/.test(id)) return null;
      const { css, missing } = keepIconRules(code, names);
      if (missing.length > 0) this.error(`the icon font has no glyph named ${missing.join(", ")}`);
      glyphs = glyphText(css);
      return { code: css, map: null };
    },
    async generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== "asset" || !ICON_FONT_FILE.test(file.fileName)) continue;
        if (glyphs === "") this.error("the icon font's sheet was not seen, so its glyphs are unknown");
        file.source = await subsetFont(Buffer.from(file.source), glyphs, { targetFormat: "woff2" });
      }
    },
  };
}
