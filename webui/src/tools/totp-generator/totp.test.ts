import { describe, expect, it } from "vitest";
import {
  base32Encode,
  buildOtpauth,
  currentStep,
  displayCode,
  entryName,
  normalizeEntries,
  readSecretField,
  secondsLeft,
  secretFromQrText,
  totpCode,
  withSaved,
  type TotpAlgorithm,
  type TotpConfig,
} from "./totp";

const ascii = (s: string) => new TextEncoder().encode(s);
const SEEDS: Record<TotpAlgorithm, string> = {
  "SHA-1": base32Encode(ascii("12345678901234567890")),
  "SHA-256": base32Encode(ascii("12345678901234567890123456789012")),
  "SHA-512": base32Encode(ascii("1234567890123456789012345678901234567890123456789012345678901234")),
};

const config = (over: Partial<TotpConfig> = {}): TotpConfig => ({
  secret: "QKR7TWZ2NHLB5VCX",
  issuer: "",
  account: "",
  algorithm: "SHA-1",
  digits: 6,
  period: 30,
  ...over,
});
const configOf = (field: string) => {
  const r = readSecretField(field);
  if (!r || !("config" in r)) throw new Error(JSON.stringify(r));
  return r.config;
};
const errorOf = (field: string) => {
  const r = readSecretField(field);
  return r && "error" in r ? r.error : null;
};

describe("RFC 6238 test vectors", () => {
  const vectors: [number, string, string, string][] = [
    [59, "94287082", "46119246", "90693936"],
    [1111111109, "07081804", "68084774", "25091201"],
    [1111111111, "14050471", "67062674", "99943326"],
    [1234567890, "89005924", "91819424", "93441116"],
    [2000000000, "69279037", "90698825", "38618901"],
    [20000000000, "65353130", "77737706", "47863826"],
  ];
  it.each(vectors)("T=%i", async (time, sha1, sha256, sha512) => {
    const codes = await Promise.all(
      (["SHA-1", "SHA-256", "SHA-512"] as const).map((algorithm) =>
        totpCode(config({ secret: SEEDS[algorithm], algorithm, digits: 8 }), currentStep(time * 1000, 30)),
      ),
    );
    expect(codes).toEqual([sha1, sha256, sha512]);
  });
});

describe("reading the secret field", () => {
  it("reads the same secret in groups, lower case with hyphens, and run together", async () => {
    const forms = ["QKR7 TWZ2 NHLB 5VCX", "qkr7-twz2-nhlb-5vcx", "QKR7TWZ2NHLB5VCX"];
    const codes = await Promise.all(forms.map((f) => totpCode(configOf(f), 12345)));
    expect(new Set(codes).size).toBe(1);
    expect(configOf("QKR7 TWZ2 NHLB 5VCX")).toEqual(config());
  });

  it.each(["1", "8", "0", "9"])("names the bad character %s", (c) => {
    expect(errorOf(`QKR7${c}TWZ2`)).toBe(`"${c}" is not a Base32 character (A–Z, 2–7).`);
  });

  it("reads an otpauth link", () => {
    expect(configOf("otpauth://totp/Acme%20Co:ada%40example.com?secret=jbswy3dpehpk3pxp&algorithm=sha-256&digits=8&period=60")).toEqual({
      secret: "JBSWY3DPEHPK3PXP",
      issuer: "Acme Co",
      account: "ada@example.com",
      algorithm: "SHA-256",
      digits: 8,
      period: 60,
    });
    expect(configOf("OTPAUTH://totp/solo?secret=AB&digits=0&period=x&issuer=Iss")).toMatchObject({
      issuer: "Iss",
      account: "solo",
      digits: 6,
      period: 30,
      algorithm: "SHA-1",
    });
  });

  it.each([
    ["otpauth://hotp/x?secret=AB&counter=1", "Only TOTP (time-based) URIs are supported, not HOTP."],
    ["otpauth://totp/x", "The secret is empty."],
    ["otpauth://totp/x?secret=AB&period=-30", "The period must be a whole number of seconds above 0."],
    ["otpauth://totp/x?secret=AB&period=7.5", "The period must be a whole number of seconds above 0."],
    ["otpauth://totp/x?secret=AB&digits=-3", "The number of digits must be a whole number from 1 to 10."],
  ])("refuses %s", (link, message) => expect(errorOf(link)).toBe(message));

  it("keeps the error sentence free of the secret", () => {
    expect(errorOf("otpauth://totp/x?secret=SECRETVALUE1&period=-1")).not.toContain("SECRETVALUE");
  });

  it("takes an empty field as nothing", () => expect(readSecretField("   ")).toBeNull());
});

describe("links, display and the saved list", () => {
  it("builds a link that reads back to the same configuration", () => {
    const c = config({ issuer: "Fennowick", account: "ada@example.com", algorithm: "SHA-512", digits: 8, period: 60 });
    const link = buildOtpauth(c);
    expect(link).toBe("otpauth://totp/Fennowick%3Aada%40example.com?secret=QKR7TWZ2NHLB5VCX&algorithm=SHA512&digits=8&period=60&issuer=Fennowick");
    expect(configOf(link)).toEqual(c);
    expect(buildOtpauth(config())).toMatch(/^otpauth:\/\/totp\/account\?/);
  });

  it("groups six digits and counts down the period", () => {
    expect(displayCode("123456")).toBe("123 456");
    expect(displayCode("12345678")).toBe("12345678");
    expect(secondsLeft(61_500, 60)).toBe(59);
    expect(secondsLeft(60_000, 60)).toBe(60);
  });

  it("saving the same secret twice keeps the second entry, last", () => {
    const a = withSaved([], config({ secret: "AAAA" }), "first", "1");
    const b = withSaved(a, config({ secret: "BBBB" }), "other", "2");
    const c = withSaved(b, config({ secret: "AAAA" }), "second", "3");
    expect(c.map((e) => e.name)).toEqual(["other", "second"]);
    expect(entryName("  ", config({ issuer: "Acme", account: "ada" }))).toBe("Acme · ada");
    expect(entryName("", config())).toBe("Untitled");
  });

  it("fills in what entries of older releases lack", () => {
    expect(normalizeEntries([{ name: "GitHub", secret: "JBSWY3DPEHPK3PXP" }, { nope: 1 }, null])).toEqual([
      { id: "saved-0", name: "GitHub", secret: "JBSWY3DPEHPK3PXP", issuer: "", account: "", algorithm: "SHA-1", digits: 6, period: 30 },
    ]);
    expect(normalizeEntries({ not: "a list" })).toEqual([]);
  });

  it("explains what a QR image held", () => {
    expect(secretFromQrText(" otpauth://totp/x?secret=AB ")).toEqual({ link: "otpauth://totp/x?secret=AB" });
    expect(secretFromQrText(null)).toEqual({ error: "No QR code was found in this image. Crop closer to the code, with its white border." });
    expect(secretFromQrText("x".repeat(90))).toEqual({
      error: `This QR code is not a 2FA setup: it holds "${"x".repeat(80)}…". QR Code → Read shows any code.`,
    });
  });
});
