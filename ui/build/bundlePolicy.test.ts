import { describe, expect, test } from "vitest";
import { bundleViolations, inlineCodeIn, keepWoff2Sources } from "./bundlePolicy";

describe("woff2-only font sheets", () => {
  test.each([
    [
      "the icon font's three formats",
      '@font-face {\n  font-family: "tabler-icons";\n  src: url("./fonts/t.woff2?v3") format("woff2"), url("./fonts/t.woff?") format("woff"), url("./fonts/t.ttf?v3") format("truetype");\n}',
      '@font-face {\n  font-family: "tabler-icons";\n  src: url("./fonts/t.woff2?v3") format("woff2");\n}',
    ],
    [
      "a text face listed woff first, unquoted",
      "@font-face{font-family:'Inter';src:url(./files/a.woff) format('woff'),url(./files/a.woff2) format('woff2');font-weight:400}",
      "@font-face{font-family:'Inter';src:url(./files/a.woff2) format('woff2');font-weight:400}",
    ],
    [
      "a woff2 file named without a format",
      "@font-face{src:url(a.ttf),url('b.woff2')}",
      "@font-face{src:url('b.woff2')}",
    ],
    ["a face without woff2 stays for the bundle check", "@font-face{src:url(a.ttf) format('truetype')}", null],
    ["rules other than @font-face", ".x{src:url(a.ttf)}\n.ti-a:before{content:\"\\ea01\"}", null],
  ])("%s", (_name, css, expected) => {
    expect(keepWoff2Sources(css)).toBe(expected ?? css);
  });

  test("every rule of a sheet is trimmed", () => {
    const css = "@font-face{src:url(a.woff2) format('woff2'),url(a.woff)}\n@font-face{src:url(b.woff),url(b.woff2)}";
    expect(keepWoff2Sources(css)).toBe("@font-face{src:url(a.woff2) format('woff2')}\n@font-face{src:url(b.woff2)}");
  });
});

describe("the bundle check", () => {
  test.each([
    ["the built page", '<script type="module" crossorigin src="/assets/index.js"></script><link rel="stylesheet" href="/a.css">', []],
    ["an inline module (a preload helper)", '<script type="module">import("/x.js")</script>', ["inline script"]],
    ["a script with a source and a body", '<script src="/a.js">alert(1)</script>', ["inline script"]],
    ["a style sheet", "<style>body{}</style>", ["inline style sheet"]],
    ["a style attribute", '<div id="root" style="display:none"></div>', ["style attribute"]],
    ["a handler attribute", '<body onload="start()">', ["event-handler attribute"]],
    ["a script address", '<a href="javascript:void 0">x</a>', ["javascript: address"]],
  ])("%s", (_name, html, expected) => {
    expect(inlineCodeIn(html)).toEqual(expected);
  });

  test("names every file that may not ship", () => {
    const problems = bundleViolations([
      { fileName: "index.html", type: "asset", source: '<div style="x"></div>' },
      { fileName: "assets/a.woff2", type: "asset", source: new Uint8Array([1]) },
      { fileName: "assets/icons.ttf", type: "asset", source: new Uint8Array([1]) },
      { fileName: "assets/icons.woff", type: "asset", source: new Uint8Array([1]) },
      { fileName: "assets/index.css", type: "asset", source: "@font-face{src:url(data:font/woff2;base64,AAAA)}" },
      { fileName: "assets/index.js", type: "chunk", code: "console.log(1)" },
    ]);
    expect(problems).toEqual([
      "index.html: style attribute",
      "assets/icons.ttf: a font that is not woff2",
      "assets/icons.woff: a font that is not woff2",
      "assets/index.css: a font inlined as data",
    ]);
  });
});
