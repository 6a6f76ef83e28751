import { describe, expect, it } from "vitest";
import { defaultFileName } from "../../../formatters/frame/text";
import {
  CodeFormatError,
  DEFAULT_CODE_OPTIONS,
  dialectFromFileName,
  formatCode,
  minifyCode,
  minifyCss,
  minifyHtml,
  saveExtension,
  smallerPercent,
} from "./fmtCode";

describe("minifyCss", () => {
  it.each([
    ["blanks around punctuation and the last semicolon", "a { color : red ; }", "a{color:red}"],
    ["a /*! comment kept, others dropped", "/*! licence */\n/* note */ a { b: c }", "/*! licence */ a{b:c}"],
    ["strings untouched", "a { font-family: \"A,  B\" , serif; content: 'x ; y' }", "a{font-family:\"A,  B\",serif;content:'x ; y'}"],
    ["a descendant pseudo-class keeps its blank", "a :hover { x: y }", "a :hover{x:y}"],
    ["!important", "a { b: c  !important; }", "a{b:c!important}"],
    ["child combinator", "ul  >  li { x: y }", "ul>li{x:y}"],
    ["a URL with //", "a { background: url(http://x/y.png) }", "a{background:url(http://x/y.png)}"],
  ])("%s", (_name, input, expected) => {
    expect(minifyCss(input)).toBe(expected);
  });

  it.each([
    ["scss", "// note\n$c: red;\na { color: $c; }", "$c:red;a{color:$c}"],
    ["css", "// note\na { b: c }", "// note a{b:c}"],
  ] as const)("line comments in %s", (dialect, input, expected) => {
    expect(minifyCss(input, dialect)).toBe(expected);
  });
});

describe("minifyHtml", () => {
  it("keeps pre exactly, minifies style, drops comments but keeps conditional ones", () => {
    const input =
      "<div>\n  <!-- note -->\n  <!--[if IE]><p>old</p><![endif]-->\n  <pre>  a\n    b  </pre>\n  <style> a { color : red ; } </style>\n  <p>one   two</p>\n</div>\n";
    expect(minifyHtml(input)).toBe("<div> <!--[if IE]><p>old</p><![endif]--> <pre>  a\n    b  </pre> <style>a{color:red}</style> <p>one two</p> </div>");
  });

  it("collapses white space between tags to one blank, so inline words stay apart", () => {
    expect(minifyHtml("<b>bold</b>\n<i>italic</i>")).toBe("<b>bold</b> <i>italic</i>");
  });

  it("keeps script and textarea as written, any case", () => {
    expect(minifyHtml("<SCRIPT>  let a  =  1;  </SCRIPT>\n\n<textarea>  x  </textarea>")).toBe("<SCRIPT>  let a  =  1;  </SCRIPT> <textarea>  x  </textarea>");
  });
});

describe("JavaScript", () => {
  it("minifies: local names shortened, /*! comment kept", async () => {
    const out = await minifyCode("/*! keep */\n/* drop */\nfunction f(longName) { var other = longName + 1; return other * 2; }", "js", "css");
    expect(out).toContain("/*! keep */");
    expect(out).not.toContain("drop");
    expect(out).not.toContain("longName");
  });

  it.each([
    ["format", () => formatCode("const a = (;\n", "js", DEFAULT_CODE_OPTIONS), 1, 12],
    ["minify", () => minifyCode("function f(){\n  var x = ;\n}", "js", "css"), 2, 11],
  ])("a syntax error when asked to %s carries line and column", async (_name, run, line, column) => {
    const failure = await run().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CodeFormatError);
    expect(failure).toMatchObject({ line, column });
  });

  it("formats JSX with single quotes and no semicolons", async () => {
    const out = await formatCode('const b = <span className="x">{"hi"}</span>;', "js", { ...DEFAULT_CODE_OPTIONS, singleQuote: true, semi: false });
    expect(out).toBe("const b = <span className=\"x\">{'hi'}</span>\n");
  });
});

describe("formatting", () => {
  it("formats the CSS inside HTML, with tabs", async () => {
    const out = await formatCode("<html><head><style>a{color:red}</style></head><body><p>x</p></body></html>", "html", {
      ...DEFAULT_CODE_OPTIONS,
      indent: "tab",
    });
    expect(out).toContain("\t\t<style>\n\t\t\ta {\n\t\t\t\tcolor: red;\n\t\t\t}");
  });

  it.each(["scss", "less"] as const)("formats %s with its own parser", async (dialect) => {
    const src = dialect === "scss" ? "$c: red; a { b { color: $c; } }" : "@c: red; a { b { color: @c; } }";
    const out = await formatCode(src, "css", { ...DEFAULT_CODE_OPTIONS, indent: "4", dialect });
    expect(out).toContain("\n    b {\n        color: ");
  });
});

describe("page helpers", () => {
  it.each([
    ["theme.less", "less"],
    ["theme.SCSS", "scss"],
    ["theme.sass", "scss"],
    ["theme.css", "css"],
  ])("%s opens as %s", (name, dialect) => {
    expect(dialectFromFileName(name)).toBe(dialect);
  });

  it("reports how much smaller a result is", () => {
    expect(smallerPercent("x".repeat(1000), "x".repeat(300))).toBe(70);
    expect(smallerPercent("ab", "abc")).toBe(0);
  });

  it("names a minified SCSS save", () => {
    expect(defaultFileName("css-minified", saveExtension("css", "scss", true), new Date(2026, 9, 24, 9, 41, 7))).toBe("css-minified-20261024-094107.min.scss");
  });
});
