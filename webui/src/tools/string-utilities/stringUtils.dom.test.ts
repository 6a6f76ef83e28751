// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  STRING_SAMPLES,
  cases,
  htmlUnescape,
  charReport,
  classify,
  MAX_LISTED,
  cleanText,
  countsLine,
  escapes,
  flagStatus,
  jsonUnescape,
  slug,
  splitWords,
  unicodeUnescape,
} from "./stringUtils";

const values = (rows: { label: string; value: string }[]) => Object.fromEntries(rows.map((r) => [r.label, r.value]));

describe("cases", () => {
  it("splits XMLHttpRequest parser_v2 into five words", () => {
    expect(splitWords("XMLHttpRequest parser_v2")).toEqual(["XML", "Http", "Request", "parser", "v2"]);
    const c = values(cases("XMLHttpRequest parser_v2"));
    expect(c.camelCase).toBe("xmlHttpRequestParserV2");
    expect(c.snake_case).toBe("xml_http_request_parser_v2");
    expect(c.CONSTANT_CASE).toBe("XML_HTTP_REQUEST_PARSER_V2");
    expect(c["Train-Case"]).toBe("Xml-Http-Request-Parser-V2");
  });

  it("makes all twelve cases of Hello World", () => {
    expect(values(cases("Hello World"))).toEqual({
      camelCase: "helloWorld",
      PascalCase: "HelloWorld",
      snake_case: "hello_world",
      CONSTANT_CASE: "HELLO_WORLD",
      "kebab-case": "hello-world",
      "Train-Case": "Hello-World",
      "dot.case": "hello.world",
      "path/case": "hello/world",
      "Title Case": "Hello World",
      "Sentence case": "Hello world",
      "lower case": "hello world",
      "UPPER CASE": "HELLO WORLD",
    });
  });

  it("keeps accented letters in words", () => {
    expect(values(cases("crème brûlée")).PascalCase).toBe("CrèmeBrûlée");
  });
});

describe("escapes", () => {
  it.each([
    ["Crème Brûlée!", "creme-brulee"],
    ["  --Hello,  World--  ", "hello-world"],
    ["ﬁle №1", "file-no1"],
    ["ǅemo straße", "dzemo-strasse"],
    ["Ærø Łódź Þór", "aero-lodz-thor"],
    ["a\u1AB0b", "ab"],
    ["x\u20D7y\u0483z", "xyz"],
  ])("slugs %j as %j", (text, s) => {
    expect(slug(text)).toBe(s);
  });

  it.each([
    ["\\u{1F680}", "🚀"],
    ["\\u{110000}", "\\u{110000}"],
    ["\\u00e9\\xE9", "éé"],
    ["\\ud83d\\ude80", "🚀"],
    ["\\u{5c}x41", "\\x41"],
    ["\\x5cu0041", "\\u0041"],
    ["\\u005cu{41}", "\\u{41}"],
  ])("unescapes %j", (text, out) => {
    expect(unicodeUnescape(text)).toBe(out);
  });

  it.each([
    ['"a\\nb"', "a\nb"],
    ['say "hi"\\t', 'say "hi"\t'],
    ['\\"already\\"', '"already"'],
    ["\\u00e9", "é"],
    ['a\\\\"b', 'a\\"b'],
    ['"a\\\\"', "a\\"],
    ['x\\\\\\"y', 'x\\"y'],
  ])("reads the JSON string %j", (text, out) => {
    expect(jsonUnescape(text)).toBe(out);
  });

  it("reports a JSON string that does not parse and escapes the others", () => {
    const rows = escapes(`<a href="x">Tom & 'Jerry'</a>\\q é`);
    const v = values(rows);
    expect(v["HTML escaped"]).toBe("&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;\\q é");
    expect(v["JSON string escaped"]).toBe(`<a href=\\"x\\">Tom & 'Jerry'</a>\\\\q é`);
    expect(v["Unicode escaped"]).toBe(`<a href="x">Tom & 'Jerry'</a>\\q \\u00e9`);
    expect(v["Reversed"]).toBe(`é q\\>a/<'yrreJ' & moT>"x"=ferh a<`);
    const json = rows.find((r) => r.label === "JSON string unescaped")!;
    expect(json.value).toBe("");
    expect(json.failed).toBe(true);
    expect(json.hint).not.toBe("");
  });

  it.each([
    ["a🚀b", "b🚀a"],
    ["e\u0301x", "xe\u0301"],
    ["1👨\u200d👩\u200d👧2", "2👨\u200d👩\u200d👧1"],
    ["🇫🇷🇩🇪", "🇩🇪🇫🇷"],
    ["a\r\nb", "b\r\na"],
  ])("reverses %j by grapheme", (text, out) => {
    expect(values(escapes(text)).Reversed).toBe(out);
  });

  it("says why a text without Latin letters or digits has no slug", () => {
    const row = escapes("שלום עולם").find((r) => r.label === "Slug")!;
    expect(row).toMatchObject({ value: "", failed: true });
    expect(row.hint).toMatch(/^A slug keeps only Latin letters and digits/);
    expect(escapes("").find((r) => r.label === "Slug")!.failed).toBeUndefined();
  });
});

describe("counts", () => {
  it("counts the characters of a long text by segmenting short windows, not the whole text", () => {
    const segment = Intl.Segmenter.prototype.segment;
    let longest = 0;
    Intl.Segmenter.prototype.segment = function (this: Intl.Segmenter, input: string) {
      longest = Math.max(longest, input.length);
      return segment.call(this, input);
    };
    try {
      expect(countsLine("é🚀a".repeat(10_000), "en")).toMatch(/^30,000 characters \(40,000 UTF-16 units\)/);
      expect(values(escapes("é🚀a".repeat(10_000))).Reversed).toBe("a🚀é".repeat(10_000));
    } finally {
      Intl.Segmenter.prototype.segment = segment;
    }
    // The engine copies the text it segments into every segment it gives.
    expect(longest).toBeLessThanOrEqual(256);
  });

  it.each([
    ["", "0 characters · 0 words · 0 lines · 0 UTF-8 bytes · 0 white spaces"],
    ["e\u0301", "1 character (2 UTF-16 units) · 1 word · 1 line · 3 UTF-8 bytes · 0 white spaces"],
    ["a", "1 character · 1 word · 1 line · 1 UTF-8 byte · 0 white spaces"],
    [" ", "1 character · 0 words · 1 line · 1 UTF-8 byte · 1 white space"],
    ["don’t stop-now\r\nok\rx\n", "20 characters (21 UTF-16 units) · 4 words · 4 lines · 23 UTF-8 bytes · 5 white spaces"],
  ])("counts %j", (text, line) => {
    expect(countsLine(text, "en-US")).toBe(line);
  });
});

describe("characters", () => {
  it.each([
    ["\u00a0", "No-break space", "space", " "],
    ["\u200b", "Zero-width space", "invisible", ""],
    ["\u2026", "Ellipsis", "lookalike", "..."],
    ["\u0430", 'Cyrillic letter that looks like "a"', "lookalike", "a"],
    ["\u03a1", 'Greek letter that looks like "P"', "lookalike", "P"],
    ["\uff21", 'Full-width "A"', "lookalike", "A"],
    ["\r", "Carriage return (CR)", "control", ""],
    ["\u0000", "Null", "control", ""],
    ["\u0085", "Control character", "control", ""],
  ])("flags %j as %s", (char, name, flag, replacement) => {
    expect(classify(char)).toMatchObject({ name, flag, replacement });
  });

  it.each([
    ["\t", "Tab"],
    ["\n", "Line feed (LF)"],
    [" ", "Space"],
    ["q", "Latin letter"],
    ["7", "Digit"],
    ["~", "ASCII symbol"],
    ["😀", "Emoji"],
    ["\u0301", "Combining mark"],
    ["ж", "Letter"],
    ["€", "Symbol"],
  ])("names %j %s without a flag", (char, name) => {
    const info = classify(char);
    expect(info.name).toBe(name);
    expect(info.flag).toBeUndefined();
  });

  it("gives code points and UTF-8 bytes", () => {
    expect(classify("🚀")).toMatchObject({ codePoint: "U+1F680", utf8: "f0 9f 9a 80" });
    expect(classify("A")).toMatchObject({ codePoint: "U+0041", utf8: "41" });
  });

  it("finds what hides in the Hidden characters sample and cleans it to plain ASCII", () => {
    const text = STRING_SAMPLES[2].text;
    const report = charReport(text);
    expect(report.counts).toEqual({ invisible: 1, space: 1, lookalike: 3, control: 0 });
    expect(flagStatus(report.counts, true)).toBe("1 invisible · 1 unusual space · 3 look-alike");
    const clean = cleanText(text);
    expect(clean).toBe('export AWS_REGION="eu-west-1"\nbucket=my-backup logs');
    expect(/^[\x20-\x7e\n]*$/.test(clean)).toBe(true);
  });

  it("flags each CR of CR LF line ends; cleaning leaves LF", () => {
    const report = charReport("a\r\nb\r\n");
    expect(report.counts.control).toBe(2);
    expect(cleanText("a\r\nb\r\n")).toBe("a\nb\n");
  });

  it("lists the first 2,000 characters and counts them all", () => {
    const report = charReport("\u200b".repeat(2500));
    expect(report.listed).toHaveLength(2000);
    expect(report.total).toBe(2500);
    expect(report.counts.invisible).toBe(2500);
    expect(flagStatus({ invisible: 0, space: 0, lookalike: 0, control: 0 }, false)).toBe("Each character with its code point and UTF-8 bytes");
  });
});

describe("HTML unescaping", () => {
  // Each expected text is what Python's html.unescape gives.
  it.each([
    ["&lt;b&gt; &amp;amp; &quot;x&quot; &#39;y&#39; &#x1F680; &eacute;", "<b> &amp; \"x\" 'y' \ud83d\ude80 \u00e9"],
    ["<b>bold</b>", "<b>bold</b>"],
    ["a</textarea><img src=x onerror=alert(1)>b", "a</textarea><img src=x onerror=alert(1)>b"],
    ["a\r\nb\rc", "a\r\nb\rc"],
    ["x\u0000y", "x\u0000y"],
    ["&ampx &lt", "&x <"],
    ["&notit; &notin;", "\u00acit; \u2209"],
    ["&#0; &#x80; &#xD800; &#x110000;", "\ufffd \u20ac \ufffd \ufffd"],
    ["&#1;&#11;&#x7f;&#xFFFE;&#x1FFFF;", ""],
    ["&#x0d;", "\r"],
    ["&&#1;amp;", "&amp;"],
    ["&Amp; &bogus; &; & amp;", "&Amp; &bogus; &; & amp;"],
    ["&nbsp&copy2", "\u00a0\u00a92"],
  ])("reads %j as html.unescape does", (text, out) => {
    expect(htmlUnescape(text)).toBe(out);
  });
});

describe("characters past the listed ones", () => {
  it("are flagged as the listed ones are", () => {
    const chars = [0x0, 0x3000, 0xfe00, 0xfffe, 0x1f600, 0xe0000]
      .flatMap((from) => Array.from({ length: from === 0 ? 0x2100 : 0x100 }, (_, i) => from + i))
      .filter((cp) => cp < 0xd800 || cp > 0xdfff)
      .map((cp) => String.fromCodePoint(cp));
    const want = { invisible: 0, space: 0, lookalike: 0, control: 0 };
    for (const c of chars) {
      const flag = classify(c).flag;
      if (flag) want[flag]++;
    }
    expect(want.invisible + want.space + want.lookalike + want.control).toBeGreaterThan(100);
    const report = charReport("a".repeat(MAX_LISTED) + chars.join(""));
    expect(report.counts).toEqual(want);
    expect(report.listed).toHaveLength(MAX_LISTED);
  });
});
