// Colours come from tokens.css alone: any colour written anywhere else in the page's
// sources (a hex value, a colour function, or a named colour in a style) fails here.
import { describe, expect, test } from "vitest";

// Every source of the page, by its path inside ui/ ("frame/app.css").
const sources = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(["../**/*.{css,scss,ts,tsx,js,mjs,html,svg}", "!../node_modules/**", "!../dist/**"], {
      query: "?raw",
      import: "default",
      eager: true,
    }),
  ).map(([path, text]) => [path.replace(/^\.\//, "frame/").replace(/^\.\.\//, ""), text]),
);
const tokensFile = "frame/tokens.css";
// This check's own cases are written in colours on purpose.
const thisFile = "frame/colourPolicy.test.ts";

// The CSS named colours; `transparent` and `currentColor` name no colour of their own.
const namedColours =
  "aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue blueviolet brown burlywood " +
  "cadetblue chartreuse chocolate coral cornflowerblue cornsilk crimson cyan darkblue darkcyan darkgoldenrod " +
  "darkgray darkgreen darkgrey darkkhaki darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon " +
  "darkseagreen darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue dimgray " +
  "dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite gold goldenrod gray green " +
  "greenyellow grey honeydew hotpink indianred indigo ivory khaki lavender lavenderblush lawngreen lemonchiffon " +
  "lightblue lightcoral lightcyan lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon " +
  "lightseagreen lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen linen magenta " +
  "maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen mediumslateblue mediumspringgreen " +
  "mediumturquoise mediumvioletred midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive " +
  "olivedrab orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru " +
  "pink plum powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown seagreen " +
  "seashell sienna silver skyblue slateblue slategray slategrey snow springgreen steelblue tan teal thistle tomato " +
  "turquoise violet wheat white whitesmoke yellow yellowgreen";
const namedColour = new RegExp(`(?<![\\w-])(?:${namedColours.split(" ").join("|")})(?![\\w-])`, "i");

// Properties (CSS or style-object spelling) whose values can hold a colour.
const colourProperty =
  /(?:^|[\s{;,"'`(])(?:color|background|background-color|backgroundColor|border(?:-(?:top|right|bottom|left))?(?:-color)?|border(?:Top|Right|Bottom|Left)?(?:Color)?|outline(?:-color)?|outlineColor|fill|stroke|box-shadow|boxShadow|text-shadow|textShadow|caret-color|caretColor|accent-color|accentColor|text-decoration(?:-color)?|textDecorationColor|column-rule(?:-color)?|stop-color|stopColor|flood-color|lighting-color)["'`]?\s*[:=,]\s*([^;}\n]*)/g;

const hexColour = /(?<![\w&.$-])#(?:[0-9a-f]{8}|[0-9a-f]{6}|[0-9a-f]{3,4})(?![\w-])/i;
const colourFunction = /(?<![\w-])(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;

/** The colour values a source text writes, as short descriptions. */
function coloursIn(text: string): string[] {
  const found: string[] = [];
  for (const line of text.split("\n")) {
    const hex = line.match(hexColour);
    if (hex) found.push(`hex ${hex[0]}`);
    const fn = line.match(colourFunction);
    if (fn) found.push(`function ${fn[0]}`);
    for (const match of line.matchAll(colourProperty)) {
      // Token names (var(--blue)) are not colours.
      const value = match[1].replace(/--[\w-]+/g, "");
      const named = value.match(namedColour);
      if (named) found.push(`named ${named[0]}`);
    }
  }
  return found;
}

describe("the colour check", () => {
  test.each([
    ["a hex colour in CSS", "a { color: #F6465D; }", ["hex #F6465D"]],
    ["a short hex colour", 'const c = "#f66";', ["hex #f66"]],
    ["a hex colour with alpha", "fill='#00000080'", ["hex #00000080"]],
    ["rgb() in CSS", "div { box-shadow: 0 0 2px rgb(0 0 0 / 40%); }", ["function rgb("]],
    ["rgba() in a style prop", "<div style={{ background: 'rgba(1, 2, 3, .5)' }} />", ["function rgba("]],
    ["hsl() in TS", "const shade = `hsl(120 50% 50%)`;", ["function hsl("]],
    ["a named colour in CSS", "p { border: 1px solid red; }", ["named red"]],
    ["a named colour in a style prop", '<p style={{ color: "White" }} />', ["named White"]],
    ["a named colour through setProperty", 'el.style.setProperty("color", "navy");', ["named navy"]],
    ["a token", "p { color: var(--blue); border-color: var(--sell-dim); }", []],
    ["transparent and currentColor", "p { background: transparent; border-color: currentColor; }", []],
    ["an id selector and a private field", "#root { margin: 0 }\nthis.#add = 1;", []],
    ["a colour word outside a style", 'const label = "Red account";', []],
  ])("%s", (_name, text, expected) => {
    expect(coloursIn(text)).toEqual(expected);
  });

  test("no colour is written anywhere in the page's sources but the tokens", () => {
    const files = Object.keys(sources);
    expect(files).toEqual(expect.arrayContaining([tokensFile, "frame/elements.css", "index.html", "src/main.tsx"]));
    const offenders = files
      .filter((file) => file !== tokensFile && file !== thisFile)
      .flatMap((file) => coloursIn(sources[file]).map((what) => `${file}: ${what}`));
    expect(offenders).toEqual([]);
  });
});
