import { describe, expect, it } from "vitest";
import { urlHoldsCredential } from "../shared/credential/credentialSniff";
import { URL_SAMPLES, encodings, inputStatus, paramCount, parseUrl, queryParams, rebuildUrl, urlParts } from "./urlTool";

const values = (rows: { label: string; value: string }[]) => Object.fromEntries(rows.map((r) => [r.label, r.value]));

describe("encodings", () => {
  it("encodes a b&c five ways", () => {
    expect(values(encodings("a b&c"))).toEqual({
      encodeURIComponent: "a%20b%26c",
      encodeURI: "a%20b&c",
      "Form encoded": "a+b%26c",
      Decoded: "a b&c",
      "Decoded (+ as space)": "a b&c",
    });
  });

  it.each([
    ["%", "%", 1],
    ["a%E2%82", "%E2%82", 2],
    ["%E0%A4%A", "%E0%A4", 1],
    ["ok%zz", "%zz", 3],
    ["%C3%A9%80", "%80", 7],
    ["%ED%A0%80", "%ED%A0%80", 1],
  ])("names the sequence of %j that is not valid", (text, sequence, at) => {
    const decoded = encodings(text).find((r) => r.label === "Decoded")!;
    expect(decoded).toMatchObject({ value: "", failed: true });
    expect(decoded.hint).toBe(
      `"${sequence}" at character ${at} is not valid percent-encoding: each % takes two hex digits, and together they must spell whole UTF-8 characters.`,
    );
  });

  it.each([
    ["%E2%82%AC 100%25", "€ 100%"],
    ["%F0%9F%9A%80%41", "🚀A"],
    ["plain", "plain"],
  ])("decodes %j as %j", (text, out) => {
    expect(values(encodings(text)).Decoded).toBe(out);
  });

  it("leaves a value empty with a message when decoding fails", () => {
    const rows = encodings("%E0%A4%A");
    const decoded = rows.find((r) => r.label === "Decoded")!;
    expect(decoded.value).toBe("");
    expect(decoded.failed).toBe(true);
    expect(decoded.hint).not.toBe("");
    expect(values(rows).encodeURIComponent).toBe("%25E0%25A4%25A");
  });

  it("decodes + as a space only in its own row, and leaves lone surrogates unencoded", () => {
    expect(values(encodings("x+y%21"))).toMatchObject({ Decoded: "x+y!", "Decoded (+ as space)": "x y!" });
    expect(values(encodings("a\ud800"))).toMatchObject({ encodeURIComponent: "", encodeURI: "", "Form encoded": "" });
  });
});

describe("encoding rows of a text with a lone surrogate", () => {
  it.each([
    ["a\ud800", "The text holds a lone surrogate (U+D800 at character 2)"],
    ["\udc00 and \udc01", "The text holds 2 lone surrogates (the first is U+DC00 at character 1)"],
  ])("%j: each encoding row is empty and says where the surrogate is", (text, where) => {
    const rows = encodings(text).slice(0, 3);
    expect(rows.map((r) => r.label)).toEqual(["encodeURIComponent", "encodeURI", "Form encoded"]);
    for (const row of rows)
      expect(row).toEqual({
        label: row.label,
        value: "",
        failed: true,
        hint: `${where}, half of a character that has no UTF-8 form, so it cannot be percent-encoded.`,
      });
  });
});

describe("Form encoded", () => {
  it.each(["!'()*~-._", "a b&c=d+e", "café ☁️ 🚀", "100% \r\n\t", "/?#[]@$,;:"])("%j is encoded as URLSearchParams encodes a value", (text) => {
    expect(values(encodings(text))["Form encoded"]).toBe(new URLSearchParams({ x: text }).toString().slice(2));
  });
});

describe("URL parts", () => {
  it.each([
    ["mailto:someone", "Text (not a URL with a scheme)"],
    ["ftp://host/x", "URL · host"],
    ["  ", "Text (not a URL with a scheme)"],
    ["", "Empty"],
    ["https://", "Text (not a URL with a scheme)"],
  ])("%j is %s", (text, status) => {
    expect(inputStatus(text)).toBe(status);
  });

  it("gives an empty port with its hint", () => {
    const port = urlParts(parseUrl("ftp://host/x")!).find((r) => r.label === "Port")!;
    expect(port).toMatchObject({ value: "", hint: "Default for the protocol" });
  });

  it("takes the first sample apart", () => {
    const url = parseUrl(URL_SAMPLES[0].url)!;
    expect(values(urlParts(url))).toEqual({
      Protocol: "https",
      Username: "alice",
      Password: "",
      Host: "api.example.com",
      Port: "8443",
      Origin: "https://api.example.com:8443",
      Path: "/v2/search",
      Query: "?q=caf%C3%A9%20au%20lait&tags=a%2Cb&page=2",
      Fragment: "results",
    });
    expect(queryParams(url)).toEqual([
      ["q", "café au lait"],
      ["tags", "a,b"],
      ["page", "2"],
    ]);
    expect(paramCount(3)).toBe("3 query parameters");
    expect(paramCount(1)).toBe("1 query parameter");
  });

  it("decodes the parts, keeping them as written when they do not decode", () => {
    const url = parseUrl("https://b%C3%B6b:p%ZZ@h.example/a%20b/%E0%A4%A#x%20y")!;
    expect(values(urlParts(url))).toMatchObject({ Username: "böb", Password: "p%ZZ", Path: "/a%20b/%E0%A4%A", Fragment: "x y" });
  });
});

describe("rebuilding", () => {
  it("form-encodes edited values, drops unnamed rows and keeps the fragment", () => {
    const url = parseUrl("https://h.example/p?a=1&b=2#frag")!;
    expect(
      rebuildUrl(url, [
        ["a", "x y"],
        ["", "gone"],
        ["c", "é&"],
      ]),
    ).toBe("https://h.example/p?a=x+y&c=%C3%A9%26#frag");
    expect(rebuildUrl(url, [])).toBe("https://h.example/p#frag");
  });

  it("flags the OAuth callback's code, the presigned sample and a password as credentials, not the others", () => {
    expect(URL_SAMPLES.map((s) => urlHoldsCredential(s.url))).toEqual([false, true, true, false]);
    expect(urlHoldsCredential("https://u:p@h.example/")).toBe(true);
  });
});
