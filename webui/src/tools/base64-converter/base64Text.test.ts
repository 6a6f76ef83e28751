import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64 } from "../../common/base64Codec";
import { looksLikeCredential, urlHoldsCredential } from "../shared/credential/credentialSniff";
import { SAMPLE_TEXT, conversionKey, convert, decodeText, encodeText, swapDirection } from "./base64Text";

describe("Base64 text", () => {
  it.each([
    ["é", "w6k="],
    ["", ""],
    ["a", "YQ=="],
    ["ab", "YWI="],
    ["abc", "YWJj"],
    ["🚀 ok", "8J+agCBvaw=="],
    [SAMPLE_TEXT, "VGhhbmsgeW91IGZvciBjaG9vc2luZyBGZW5ub3dpY2su"],
  ])("encodes %j as %j and back", (text, b64) => {
    expect(encodeText(text)).toBe(b64);
    expect(decodeText(b64)).toBe(text);
  });

  it.each([
    ["w6k", "é"],
    ["  w6\nk=  ", "é"],
    ["YQ", "a"],
  ])("decodes %j without padding or with white space", (b64, text) => {
    expect(decodeText(b64)).toBe(text);
  });

  it.each([
    ["//4=", "bytes FF FE are not UTF-8"],
    ["QUJD/w==", "valid Base64 whose last byte is not UTF-8"],
    ["YW-j", "URL-safe minus"],
    ["YW_j", "URL-safe underscore"],
    ["Y", "one leftover character"],
    ["YQ=", "padding that does not fill the group"],
    ["YQ==YQ==", "padding in the middle"],
    ["é", "a letter outside the alphabet"],
  ])("refuses %j (%s)", (b64) => {
    expect(() => decodeText(b64)).toThrow("Invalid Base64 input");
  });

  it.each([
    ["a\ud800b", "the text holds a lone surrogate (U+D800 at character 2)"],
    ["\ude00x\ud83d", "the text holds 2 lone surrogates (the first is U+DE00 at character 1)"],
  ])("refuses the lone surrogate of %j when encoding, and says where it is", (text, where) => {
    expect(() => encodeText(text)).toThrow(`Failed to encode text to Base64: ${where}, half of a character that UTF-8 cannot encode, so nothing was encoded.`);
  });

  it("round-trips every byte value through the codec", () => {
    const bytes = Uint8Array.from({ length: 256 * 3 + 1 }, (_, i) => (i * 7) % 256);
    expect(base64ToBytes(bytesToBase64(bytes))).toEqual(bytes);
    expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString("base64"));
  });

  it.each([
    ["hello", "encode"],
    ["aGVsbG8=", "decode"],
    ["aGVsbG8", "decode"],
    ["//4=", "encode"],
    ["a b", "encode"],
    ["", "encode"],
  ])("swaps an output %j to %s", (output, direction) => {
    expect(swapDirection(output)).toBe(direction);
  });
});

describe("credential detection", () => {
  it.each([
    ["admin:s3cret!", true],
    ["-----BEGIN RSA PRIVATE KEY-----\nMIIE", true],
    ["aws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", true],
    ["AKIAIOSFODNN7EXAMPLE", true],
    ["password: hunter22", true],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abc", true],
    ["https://bob:pw@example.com/x", true],
    ["Thank you for choosing Fennowick.", false],
    ["https://example.com:8443/path?q=1", false],
    ["hello world", false],
    ["", false],
  ])("%j is a credential: %s", (text, yes) => {
    expect(looksLikeCredential(text)).toBe(yes);
  });

  it.each([
    ["https://user:pass@host/", true],
    ["https://user@host:8443/", false],
    ["https://b.s3.amazonaws.com/k?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=abc", true],
    ["https://shop.example/?utm_source=news", false],
  ])("the URL %j holds a credential: %s", (url, yes) => {
    expect(urlHoldsCredential(url)).toBe(yes);
  });
});

describe("the input limit", () => {
  it("takes exactly 10,485,760 UTF-8 bytes and refuses one more", async () => {
    const { overInputLimit } = await import("../shared/codec/base64PageParts");
    expect(overInputLimit("a".repeat(10_485_760))).toBe(false);
    expect(overInputLimit("a".repeat(10_485_761))).toBe(true);
    expect(overInputLimit("é".repeat(5_242_880))).toBe(false);
    expect(overInputLimit("é".repeat(5_242_880) + "a")).toBe(true);
  });

  it.each([
    [" ", "IA=="],
    ["\n", "Cg=="],
    ["\t\t", "CQk="],
    ["\r", "DQ=="],
    ["\r\n\r\n", "DQoNCg=="],
    ["\u2028\u2029\ufeff", "4oCo4oCp77u/"],
  ])("converts white space %j as text, to %j as Python does", (text, b64) => {
    expect(conversionKey(text, "encode")).not.toBeNull();
    expect(convert(text, "encode")).toBe(b64);
  });

  it("has nothing to convert only for empty input", () => {
    expect(conversionKey("", "encode")).toBeNull();
    expect(conversionKey("", "decode")).toBeNull();
  });
});
