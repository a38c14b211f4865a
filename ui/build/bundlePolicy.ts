// Build plugins that keep the page within its content policy and its size: font
// sheets from packages are cut down to their woff2 sources, and the build fails
// when it would ship inline script or style, an event-handler attribute, a font
// in another format or a font inlined as data.

import type { Plugin } from "vite";

interface BundleFile {
  fileName: string;
  type: "asset" | "chunk";
  source?: string | Uint8Array;
  code?: string;
}

/** Splits a declaration value at the commas outside parentheses and quotes. */
function splitTopLevel(value: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = "";
  let start = 0;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = "";
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === "(") {
      depth++;
    } else if (c === ")") {
      depth--;
    } else if (c === "," && depth === 0) {
      parts.push(value.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(value.slice(start));
  return parts;
}

function isWoff2Source(source: string): boolean {
  return /format\(\s*["']?woff2["']?\s*\)/i.test(source) || /\.woff2(?:[?#][^"')]*)?["']?\s*\)/i.test(source);
}

/**
 * Keeps only the woff2 sources of every @font-face rule's `src`; a rule without one
 * stays as it is (and the bundle check then refuses its files).
 */
export function keepWoff2Sources(css: string): string {
  return css.replace(/@font-face\s*\{[^}]*\}/g, (rule) =>
    rule.replace(/(\bsrc\s*:\s*)([^;}]*)/i, (whole, head: string, value: string) => {
      const kept = splitTopLevel(value).filter(isWoff2Source);
      return kept.length > 0 ? head + kept.map((part) => part.trim()).join(", ") : whole;
    }),
  );
}

/** What in a built page breaks the content policy: inline code, inline style, handlers. */
export function inlineCodeIn(html: string): string[] {
  const found: string[] = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (!/\bsrc\s*=/i.test(match[1]) || match[2].trim() !== "") found.push("inline script");
  }
  if (/<style\b/i.test(html)) found.push("inline style sheet");
  if (/<[^>]+\sstyle\s*=/i.test(html)) found.push("style attribute");
  if (/<[^>]+\son[a-z]+\s*=/i.test(html)) found.push("event-handler attribute");
  if (/\bjavascript:/i.test(html)) found.push("javascript: address");
  return found;
}

/** Every reason the bundle may not ship, one line per file and reason. */
export function bundleViolations(files: readonly BundleFile[]): string[] {
  const out: string[] = [];
  const text = (file: BundleFile) =>
    file.type === "chunk"
      ? (file.code ?? "")
      : typeof file.source === "string"
        ? file.source
        : new TextDecoder().decode(file.source ?? new Uint8Array());
  for (const file of files) {
    if (/\.(woff|ttf|otf|eot)$/i.test(file.fileName)) out.push(`${file.fileName}: a font that is not woff2`);
    if (file.fileName.endsWith(".html")) {
      for (const reason of inlineCodeIn(text(file))) out.push(`${file.fileName}: ${reason}`);
    }
    if (file.fileName.endsWith(".css") && /url\(\s*["']?data:(?:font|application)/i.test(text(file))) {
      out.push(`${file.fileName}: a font inlined as data`);
    }
  }
  return out;
}

/** Trims the @font-face rules of package style sheets to their woff2 files. */
export function woff2Only(): Plugin {
  return {
    name: "quillon:woff2-only",
    enforce: "pre",
    transform(code, id) {
      if (!id.includes("/node_modules/") || !/\.css(?:\?|$)/.test(id) || !code.includes("@font-face")) return null;
      return { code: keepWoff2Sources(code), map: null };
    },
  };
}

/** Fails the build when the bundle breaks the content policy or ships other font formats. */
export function bundleCheck(): Plugin {
  return {
    name: "quillon:bundle-check",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      const problems = bundleViolations(Object.values(bundle) as BundleFile[]);
      if (problems.length > 0) this.error(`the page bundle breaks its policy:\n  ${problems.join("\n  ")}`);
    },
  };
}
