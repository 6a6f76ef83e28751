import { describe, expect, it } from "vitest";
import { formatXml } from "./xml";
import { XML_SAMPLES } from "./samples";

const catalogue = XML_SAMPLES[0]!.content;

describe("formatXml", () => {
  it("puts each element on its own line, and minified on one line", () => {
    const two = formatXml(catalogue, "2", true);
    expect(two.split("\n")).toContain('  <book id="bk101" category="fiction">');
    expect(two.split("\n")).toContain("    <title>Midnight Rain</title>");
    const min = formatXml(catalogue, "0", true);
    expect(min).not.toContain("\n");
    expect(formatXml(min, "2", true)).toBe(two);
    expect(formatXml(catalogue, "4", true)).toContain('\n    <book id="bk101"');
  });

  it.each([
    ["comments kept in place", true, "<a>\n  <!-- note -->\n  <b>1</b>\n</a>"],
    ["comments dropped", false, "<a>\n  <b>1</b>\n</a>"],
  ])("%s", (_name, keep, expected) => {
    expect(formatXml("<a><!-- note --><b>1</b></a>", "2", keep)).toBe(expected);
  });

  it("trims text but keeps attribute values, order, numbers and CDATA as written", () => {
    const out = formatXml('<r><z n="007" t=" x "> 10.50 </z><a>true</a><c><![CDATA[ <raw> ]]></c><e/></r>', "2", true);
    const lines = out.split("\n");
    expect(lines.slice(0, 3)).toEqual(["<r>", '  <z n="007" t=" x ">10.50</z>', "  <a>true</a>"]);
    expect(out).toContain("<c><![CDATA[ <raw> ]]>");
    expect(lines).toContain("  <e></e>");
  });

  it("keeps the XML declaration", () => {
    expect(formatXml(catalogue, "2", true).startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<catalog>')).toBe(true);
  });

  it.each([
    ["a wrong end tag", "<a><b></a>", /Expected closing tag 'b'/],
    ["an unclosed element", "<a><b></b>", /Unclosed tag 'a'/],
  ])("rejects %s with the reader's message and position", (_name, input, message) => {
    expect(() => formatXml(input, "2", true)).toThrow(message);
  });
});
