// Cuts the icon font's class sheet down to the glyphs the page uses (frame/icons.ts).
// The font's sheet has a rule per glyph, thousands of them; shipping only the used ones
// saves their parsing and selector matching in the web view (≈ 5 MiB of the process
// tree's memory at the first screen, bench/run resources).

import type { Plugin } from "vite";

const GLYPH_RULE = /\.ti-([a-z0-9-]+):{1,2}before\s*\{[^}]*\}/g;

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

/** Trims the icon font's sheet to `names`; a name without a glyph fails the build. */
export function iconSheet(names: readonly string[]): Plugin {
  return {
    name: "quillon:icon-sheet",
    enforce: "pre",
    transform(code, id) {
      if (!/\/@tabler\/icons-webfont\/.*\.css$/.test(id)) return null;
      const { css, missing } = keepIconRules(code, names);
      if (missing.length > 0) this.error(`the icon font has no glyph named ${missing.join(", ")}`);
      return { code: css, map: null };
    },
  };
}
