// The sniffer judges names by the one rule of credential names: every name
// of the table both sides of the program read (tests/base/secret_name_cases.json)
// is a credential here exactly when it is one there.
import { describe, expect, it } from "vitest";
import table from "../../../../../tests/base/secret_name_cases.json";
import { looksLikeCredential, urlHoldsCredential } from "./credentialSniff";

const names = [...table.credential.map((name) => [name, true] as const), ...table.plain.filter(Boolean).map((name) => [name, false] as const)];

describe("credential names", () => {
  it.each(names)("a query parameter %j is a credential: %s", (name, secret) => {
    expect(urlHoldsCredential(`https://api.example.com/v1?page=2&${encodeURIComponent(name)}=abcdef123456`)).toBe(secret);
    expect(urlHoldsCredential(`see ?${name}=abcdef123456 here`)).toBe(secret);
  });

  it.each(names)("%j: value is a credential: %s", (name, secret) => {
    expect(looksLikeCredential(`${name}: abcdef123456`)).toBe(secret);
    expect(looksLikeCredential(`{"${name}" = "abcdef123456"}`)).toBe(secret);
  });

  it.each([
    ["https://h.example/x?session=abc", true],
    ["https://h.example/x?cookie=abc", true],
    ["https://h.example/x?credential=abc", true],
    ["https://h.example/x?a=1;sig=abc", true],
    ["https://h.example/cb#access_token=abc&state=1", true],
    ["https://h.example/x?q=caf%C3%A9&tags=a%2Cb", false],
    // One address among words, quoted, with the password percent-encoded.
    ['curl "https://bob:p%40ss@h.example/x" -o out', true],
    ["HTTPS://bob:pw@h.example/", true],
    ["https://bob@h.example/", false],
    ["mailto:bob@h.example", false],
  ])("the text %j holds a credential in an address: %s", (text, yes) => {
    expect(urlHoldsCredential(text)).toBe(yes);
  });

  it.each([
    ["token: abcde", false],
    ["token:\n  'abcdef'", true],
    ["my_password_x=abcdef", true],
    ["jwt=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.abc", true],
    ["sometext eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.", true],
  ])("%j is a credential: %s", (text, yes) => {
    expect(looksLikeCredential(text)).toBe(yes);
  });
});
