// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { cssLoadsRemote, isLocalAddress, sanitizeMarkup, sanitizeSvg, srcsetAddresses } from "./sanitize";

const BASE = "fennowick://localhost/print.html";

// The hostile drawing file: a handler on the root and a foreignObject
// carrying HTML with an error handler.
const HOSTILE_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="parent.__pwned=1">' +
  '<rect width="10" height="10" fill="red"/>' +
  '<foreignObject width="10" height="10"><img xmlns="http://www.w3.org/1999/xhtml" src="x" onerror="parent.__pwned=2"/></foreignObject>' +
  '<image href="http://127.0.0.1:9/i.png" width="1" height="1"/><script>parent.__pwned=3</script>' +
  '<a href="javascript:parent.__pwned=4"><text>t</text></a></svg>';

describe("SVG files", () => {
  it("keeps the drawing and drops handlers, foreignObject, scripts and outside addresses", () => {
    const clean = sanitizeSvg(HOSTILE_SVG);
    expect(clean).toContain("<rect");
    expect(clean).toMatch(/^<svg[^>]*xmlns="http:\/\/www.w3.org\/2000\/svg"/);
    for (const bad of ["onload", "onerror", "foreignObject", "foreignobject", "<img", "<script", "127.0.0.1", "javascript:"]) expect(clean).not.toContain(bad);
    // Written as XML: it parses as an SVG document again.
    const doc = new DOMParser().parseFromString(clean, "image/svg+xml");
    expect(doc.documentElement.localName).toBe("svg");
  });

  it("answers nothing for text that is no SVG", () => {
    for (const text of ["", "<p>hi</p>", "<img src=x onerror=alert(1)>", "plain"]) expect(sanitizeSvg(text)).toBe("");
  });
});

describe("markup placed into a page", () => {
  it("drops handlers, scripts and the elements that navigate or load", () => {
    const clean = sanitizeMarkup(
      '<p onclick="x()">a</p><meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/"><base href="http://127.0.0.1:9/">' +
        '<iframe src="http://127.0.0.1:9/"></iframe><link rel="stylesheet" href="http://127.0.0.1:9/s.css"><script>x()</script>' +
        '<svg onload="x()"><foreignObject><img src=x onerror="x()"></foreignObject></svg><form action="http://127.0.0.1:9/"><input></form>',
    );
    for (const bad of ["onclick", "onload", "onerror", "<meta", "<base", "<iframe", "<link", "<script", "<form", "127.0.0.1"]) expect(clean).not.toContain(bad);
    expect(clean).toContain("<p>a</p>");
  });

  it("in the local profile keeps local sources and removes every outside one", () => {
    const clean = sanitizeMarkup(
      [
        '<img id="remote" src="http://127.0.0.1:9/a.png">',
        '<img id="proto" src="//127.0.0.1:9/b.png">',
        '<img id="data" src="data:image/png;base64,iVBORw0KGgo=">',
        '<img id="set" srcset="data:image/png;base64,AAAA 1x, https://127.0.0.1:9/c.png 2x">',
        '<picture><source id="source" srcset="http://127.0.0.1:9/d.webp"><img id="inner" src="/e.png"></picture>',
        '<video id="video" poster="http://127.0.0.1:9/f.png" src="/g.mp4"></video>',
        '<div id="bg" style="background:url(http://127.0.0.1:9/h.png)">x</div>',
        '<div id="bg2" style="background-image:image-set(&quot;https://127.0.0.1:9/i.png&quot; 1x)">x</div>',
        '<div id="ok" style="color: red">x</div>',
        '<div id="escaped" style="background:\\75 rl(http://127.0.0.1:9/l.png)">x</div>',
        '<div id="escaped2" style="background:\\000075\\000072\\00006c(http://127.0.0.1:9/m.png)">x</div>',
        '<a id="link" href="https://example.org/">link</a>',
        "<style>p { background: url(http://127.0.0.1:9/j.png) }</style>",
        '<svg><image id="svgimage" href="http://127.0.0.1:9/k.png"></image></svg>',
      ].join(""),
      { localOnly: true },
    );
    expect(clean).not.toContain("127.0.0.1");
    const doc = new DOMParser().parseFromString(`<body>${clean}</body>`, "text/html");
    const attr = (id: string, name: string) => doc.getElementById(id)?.getAttribute(name) ?? null;
    expect(attr("data", "src")).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(attr("inner", "src")).toBe("/e.png");
    expect(attr("video", "src")).toBe("/g.mp4");
    expect(attr("ok", "style")).toBe("color: red");
    expect(attr("link", "href")).toBe("https://example.org/");
    for (const [id, name] of [
      ["remote", "src"],
      ["proto", "src"],
      ["set", "srcset"],
      ["source", "srcset"],
      ["video", "poster"],
      ["bg", "style"],
      ["bg2", "style"],
      ["escaped", "style"],
      ["escaped2", "style"],
    ])
      expect(attr(id, name), `${id} ${name}`).toBeNull();
  });
});

describe("addresses", () => {
  it.each([
    ["/a.png", true],
    ["a.png", true],
    ["#part", true],
    ["data:image/png;base64,AA", true],
    ["blob:fennowick://localhost/1", true],
    ["fennowick://localhost/x", true],
    ["http://127.0.0.1/x", false],
    ["//127.0.0.1/x", false],
    ["https://localhost/x", false],
    ["ftp://h/x", false],
  ])("%s is local: %s", (address, local) => {
    expect(isLocalAddress(address, BASE)).toBe(local);
  });

  it("reads every candidate of a srcset, data addresses with their commas", () => {
    expect(srcsetAddresses("data:image/png;base64,AA 1x, http://h/b.png 2x")).toEqual(["data:image/png;base64,AA", "http://h/b.png"]);
    expect(srcsetAddresses("a.png")).toEqual(["a.png"]);
  });

  it("finds outside addresses in CSS, escaped ones too", () => {
    expect(cssLoadsRemote("background: url('http://h/x')", BASE)).toBe(true);
    expect(cssLoadsRemote("background: u\\rl(http://h/x)", BASE)).toBe(true);
    expect(cssLoadsRemote("@import 'x.css'", BASE)).toBe(true);
    expect(cssLoadsRemote("background: url(/x.png); color: red", BASE)).toBe(false);
  });

  // Escapes are read as the browser reads them: up to six hex digits and
  // one white space after them, or the escaped character itself.
  it.each([
    ["background: \\75 rl(http://h/x)", true],
    ["background: \\000075\\000072\\00006c(http://h/x)", true],
    ["background: \\55 RL(http://h/x)", true],
    ["background: \\75\trl(http://h/x)", true],
    ["background: \\75\r\nrl(http://h/x)", true],
    ["background: \\75 \\72 \\6c (http://h/x)", true],
    ["background: url(\\68 ttp://h/x)", true],
    ["background: url('\\68\\74\\74\\70://h/x')", true],
    ["background: url(\\2f\\2fh/x)", true],
    ['background-image: image-set("\\68 ttp://h/x" 1x)', true],
    ["@\\69mport 'x.css'", true],
    ["@\\000049MPORT 'x.css'", true],
    ["color: \\72 ed", false],
    ['content: "\\201C"', false],
    ["background: \\75 rl(/x.png)", false],
    ["background: u\\5c rl(http://h/x)", false],
  ])("%j loads from outside: %s", (css, remote) => {
    expect(cssLoadsRemote(css, BASE)).toBe(remote);
  });
});
