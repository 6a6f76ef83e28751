import { generateKeyPairSync } from "node:crypto";
import { CompactSign, compactVerify, exportPKCS8, exportSPKI, generateKeyPair, importPKCS8, importSPKI } from "jose";
import { describe, expect, it, vi } from "vitest";
import {
  ALGORITHMS,
  base64UrlText,
  checkKey,
  claimValue,
  decodeJwt,
  generateKey,
  headerWithAlgorithm,
  member,
  signatureKey,
  payloadWithClaim,
  signJwt,
  tokenStatus,
  unsignedNote,
  verifyJwt,
  type Algorithm,
  type DecodedJwt,
} from "./jwt";

const HEADER = '{"typ":"JWT","alg":"none"}';
const PAYLOAD = '{"sub":"42","name":"Ada","iat":1716239022}';
const SECRET: Record<string, string> = { HS256: "s".repeat(32), HS384: "t".repeat(48), HS512: "u".repeat(64) };
const decoded = (token: string): DecodedJwt => {
  const r = decodeJwt(token);
  if (!r || !("decoded" in r)) throw new Error(JSON.stringify(r));
  return r.decoded;
};

/** A key pair for an algorithm from jose, as PEM texts. */
async function joseKeys(alg: Algorithm) {
  if (alg.startsWith("HS")) return { privateKey: SECRET[alg]!, publicKey: SECRET[alg]! };
  const pair = await generateKeyPair(alg === "EdDSA" ? "Ed25519" : alg, { extractable: true });
  return { privateKey: await exportPKCS8(pair.privateKey), publicKey: await exportSPKI(pair.publicKey) };
}

async function joseVerify(token: string, alg: Algorithm, publicKey: string) {
  const key = alg.startsWith("HS") ? new TextEncoder().encode(publicKey) : await importSPKI(publicKey, alg === "EdDSA" ? "Ed25519" : alg);
  const { protectedHeader, payload } = await compactVerify(token, key, { algorithms: [alg === "EdDSA" ? "EdDSA" : alg, "Ed25519"] });
  return { protectedHeader, payload: new TextDecoder().decode(payload) };
}

async function joseSign(alg: Algorithm, privateKey: string) {
  const key = alg.startsWith("HS") ? new TextEncoder().encode(privateKey) : await importPKCS8(privateKey, alg === "EdDSA" ? "Ed25519" : alg);
  return new CompactSign(new TextEncoder().encode(PAYLOAD)).setProtectedHeader({ alg, typ: "JWT" }).sign(key);
}

describe("signing and verifying against jose", () => {
  it.each(ALGORITHMS)("%s", async (alg) => {
    const keys = await joseKeys(alg);
    // Our token verifies in jose, keeps the header's member order and carries the selected alg.
    const ours = await signJwt(HEADER, PAYLOAD, keys.privateKey, alg);
    const checked = await joseVerify(ours, alg, keys.publicKey);
    expect(Object.keys(checked.protectedHeader)).toEqual(["typ", "alg"]);
    expect(checked.protectedHeader.alg).toBe(alg);
    expect(checked.payload).toBe(PAYLOAD.replace(/\s/g, ""));
    // jose's token verifies here; changing one payload character does not.
    const theirs = await joseSign(alg, keys.privateKey);
    expect(await verifyJwt(theirs, keys.publicKey)).toBe(true);
    const [h, , s] = theirs.split(".");
    expect(await verifyJwt(`${h}.${base64UrlText(PAYLOAD.replace("42", "43"))}.${s}`, keys.publicKey)).toBe(false);
  });

  it.each(ALGORITHMS)("%s: generated keys sign tokens jose accepts", async (alg) => {
    const keys = await generateKey(alg);
    const token = await signJwt(HEADER, PAYLOAD, keys.privateKey, alg);
    expect((await joseVerify(token, alg, alg.startsWith("HS") ? keys.privateKey : keys.publicKey)).protectedHeader.alg).toBe(alg);
    if (alg.startsWith("HS")) expect(checkKey(alg, keys.privateKey).valid).toBe(true);
    else expect(checkKey(alg, keys.privateKey)).toEqual({ valid: true, message: `Valid ${alg} private key` });
  });
});

describe("Ed25519 key pairs the window's engine can use", () => {
  // The engine loses a leading zero byte of a key: a seed or a public key that
  // starts with one would make the pair fail there.
  const hex = (text: string) => Uint8Array.from(text.match(/../g)!, (b) => parseInt(b, 16));
  const der = (pemText: string) => Buffer.from(pemText.replace(/-----[^-]+-----|\s/g, ""), "base64").toString("hex");
  const zeroSeed = hex("00" + "11".repeat(31));
  const zeroPublic = hex("f607d6fa289b5697104118e2c7013c486655a19d72d5ebe18b12c47884f57fb9"); // public key 00ea70…
  const good = hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"); // public key d75a98…

  it("skips seeds whose seed or public key starts with a zero byte", async () => {
    const seeds = [zeroSeed, zeroPublic, good];
    const random = vi.spyOn(crypto, "getRandomValues").mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array).set(seeds.shift()!);
      return array;
    });
    try {
      const keys = await generateKey("EdDSA");
      expect(seeds).toEqual([]);
      expect(der(keys.privateKey)).toBe("302e020100300506032b657004220420" + "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
      expect(der(keys.publicKey)).toBe("302a300506032b6570032100" + "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
      const token = await signJwt(HEADER, PAYLOAD, keys.privateKey, "EdDSA");
      expect((await joseVerify(token, "EdDSA", keys.publicKey)).payload).toBe(PAYLOAD);
    } finally {
      random.mockRestore();
    }
  });
});

describe("verification refuses what is not a real signature", () => {
  const unsigned = `${base64UrlText('{"alg":"none","typ":"JWT"}')}.${base64UrlText(PAYLOAD)}.`;
  it.each([
    ["alg none with an empty signature", unsigned, "anything"],
    ["an unknown HS name", `${base64UrlText('{"alg":"HS999"}')}.${base64UrlText(PAYLOAD)}.x`, "key"],
    ["a header without alg", `${base64UrlText('{"typ":"JWT"}')}.${base64UrlText(PAYLOAD)}.x`, "key"],
    ["two parts", "a.b", "key"],
    ["a public key that is not PEM", "", "not a key"],
  ])("%s", async (_name, token, key) => {
    expect(await verifyJwt(token || (await signJwt(HEADER, PAYLOAD, (await joseKeys("RS256")).privateKey, "RS256")), key)).toBe(false);
  });

  it("verifies an Ed25519 token with the bare 32-byte key between the PEM lines", async () => {
    const pair = await generateKeyPair("Ed25519", { extractable: true });
    const token = await new CompactSign(new TextEncoder().encode(PAYLOAD)).setProtectedHeader({ alg: "EdDSA" }).sign(pair.privateKey);
    const raw = Buffer.from(await crypto.subtle.exportKey("raw", pair.publicKey as CryptoKey)).toString("base64");
    expect(await verifyJwt(token, `-----BEGIN PUBLIC KEY-----\n${raw}\n-----END PUBLIC KEY-----`)).toBe(true);
  });
});

describe("signing failures and key checks", () => {
  it("a PKCS#1 RSA key passes the check, then fails to sign", async () => {
    const pkcs1 = generateKeyPairSync("rsa", {
      modulusLength: 2048,
      privateKeyEncoding: { type: "pkcs1", format: "pem" },
      publicKeyEncoding: { type: "spki", format: "pem" },
    }).privateKey;
    expect(checkKey("RS256", pkcs1)).toEqual({ valid: true, message: "Valid RS256 private key" });
    await expect(signJwt(HEADER, PAYLOAD, pkcs1, "RS256")).rejects.toThrow(/^Failed to sign with RS256: /);
  });

  it.each([
    ["HS256", "x".repeat(31), { valid: false, message: "HS256 requires at least 32 characters for security" }],
    ["HS512", "x".repeat(64), { valid: true, message: "Valid HS512 secret key" }],
    ["ES256", "  ", { valid: false, message: "Key is required" }],
    [
      "PS256",
      "MIIB...",
      { valid: false, message: "Invalid PEM format. Key should start with -----BEGIN PRIVATE KEY----- and end with -----END PRIVATE KEY-----" },
    ],
  ] as const)("%s %j", (alg, key, check) => expect(checkKey(alg, key)).toEqual(check));

  it("a short HS256 secret still signs", async () => {
    expect((await signJwt(HEADER, PAYLOAD, "x".repeat(31), "HS256")).split(".")).toHaveLength(3);
  });

  it("shows the JSON parser's own message and refuses a header that is not an object", async () => {
    await expect(signJwt("{", PAYLOAD, "k", "HS256")).rejects.toThrow(SyntaxError);
    await expect(signJwt("[1]", PAYLOAD, "k", "HS256")).rejects.toThrow("The header must be a JSON object.");
  });
});

describe("decoding", () => {
  it.each([
    ["one dot", "a.b"],
    ["three dots", "a.b.c.d"],
  ])("%s gives the three-parts error", (_n, token) =>
    expect(decodeJwt(token)).toEqual({ error: "Invalid JWT format. JWT must have 3 parts separated by dots." }),
  );

  it("a payload that is not JSON gives the parts error", () => {
    expect(decodeJwt(`${base64UrlText("{}")}.${base64UrlText("not json")}.x`)).toEqual({
      error: "Failed to decode JWT parts. Invalid base64 encoding or JSON format.",
    });
  });

  it("describes the token: alg, typ and expiry", () => {
    const d = decoded(`${base64UrlText('{"alg":"HS256","typ":"JWT"}')}.${base64UrlText('{"exp":1727342622}')}.sig`);
    const status = tokenStatus(d, 1727342623_000);
    expect(status.text).toBe("HS256 · JWT");
    expect(status.expiry?.expired).toBe(true);
    expect(status.expiry?.text).toMatch(/^Expired .*2024/);
    expect(tokenStatus(d, 1727342621_000).expiry?.text).toMatch(/^Expires /);
  });

  it("a header without alg, or an array header, asks for a shared secret", () => {
    const noAlg = decoded(`${base64UrlText('{"typ":"JWT"}')}.${base64UrlText("[1,2]")}.x`);
    expect(tokenStatus(noAlg).text).toBe("no alg · JWT");
    expect(signatureKey(noAlg)).toBe("secret");
    expect(signatureKey(decoded(`${base64UrlText('["RS256"]')}.${base64UrlText("{}")}.x`))).toBe("secret");
    expect(signatureKey(decoded(`${base64UrlText('{"alg":"RS256"}')}.${base64UrlText("{}")}.x`))).toBe("public key");
  });

  it.each(["none", "None"])("a token with alg %j asks for a public key, is said to be unsigned and never verifies", async (alg) => {
    const token = `${base64UrlText(`{"alg":"${alg}"}`)}.${base64UrlText("{}")}.`;
    expect(signatureKey(decoded(token))).toBe("public key");
    expect(unsignedNote(decoded(token))).toBe("This token is unsigned (alg: none): it has no signature to verify, so anyone could have written or changed it.");
    expect(await verifyJwt(token, "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----")).toBe(false);
  });

  it("names a signature on an alg none token, and says nothing of a signed one", () => {
    const body = `${base64UrlText('{"alg":"none"}')}.${base64UrlText("{}")}`;
    expect(unsignedNote(decoded(`${body}.c2lnbmF0dXJl`))).toMatch(/ Yet it carries a signature \(12 characters after the second dot\)/);
    expect(unsignedNote(decoded(`${base64UrlText('{"alg":"HS256"}')}.${base64UrlText("{}")}.x`))).toBeNull();
    expect(unsignedNote(decoded(`${base64UrlText('{"typ":"JWT"}')}.${base64UrlText("{}")}.`))).toBeNull();
  });

  it("shows header and payload with every number and string as the token wrote them", () => {
    const payload = '{"n":12345678901234567890,"f":1.50,"e":1E400,"s":"\\u00e9","o":{},"a":[1, 2]}';
    const d = decoded(`${base64UrlText('{"alg":"HS256","kid":123456789012345678}')}.${base64UrlText(payload)}.x`);
    expect(d.payloadText).toBe('{\n  "n": 12345678901234567890,\n  "f": 1.50,\n  "e": 1E400,\n  "s": "\\u00e9",\n  "o": {},\n  "a": [\n    1,\n    2\n  ]\n}');
    expect(d.headerText).toBe('{\n  "alg": "HS256",\n  "kid": 123456789012345678\n}');
    expect(member(d.header, "alg")).toBe("HS256");
  });

  it.each([
    ["a final newline", (t: string) => `${t}\n`],
    ["white space around it", (t: string) => ` \t${t}\r\n `],
    ["the Bearer of an Authorization header", (t: string) => `Bearer ${t}`],
    ["a lower-case bearer and a tab", (t: string) => ` bearer\t${t}`],
    ["an upper-case BEARER and two spaces", (t: string) => `BEARER  ${t}\n`],
  ])("reads and verifies a token pasted with %s", async (_name, pasted) => {
    const token = await signJwt('{"alg":"HS256"}', PAYLOAD, SECRET.HS256!, "HS256");
    expect(decoded(pasted(token)).payload).toEqual(JSON.parse(PAYLOAD));
    expect(await verifyJwt(pasted(token), SECRET.HS256!)).toBe(true);
  });
});

describe("header and claim editing", () => {
  it("sets alg in place, or adds it last, or replaces a broken header", () => {
    expect(JSON.parse(headerWithAlgorithm('{"typ":"JWT","alg":"HS256"}', "ES384"))).toEqual({ typ: "JWT", alg: "ES384" });
    expect(Object.keys(JSON.parse(headerWithAlgorithm('{"typ":"JWT","kid":"1"}', "EdDSA")))).toEqual(["typ", "kid", "alg"]);
    expect(headerWithAlgorithm("{", "PS256")).toBe('{\n  "alg": "PS256",\n  "typ": "JWT"\n}');
  });

  it("sets iat and exp, replacing a payload that does not parse", () => {
    expect(JSON.parse(payloadWithClaim('{"a":1}', "exp", 99))).toEqual({ a: 1, exp: 99 });
    expect(JSON.parse(payloadWithClaim("nope", "exp", 99, 10))).toEqual({ sub: "1234567890", name: "Ada Lovelace", iat: 10, exp: 99 });
    expect(claimValue("nope", "exp", 10)).toBe(1810);
    expect(claimValue('{"iat":5}', "iat", 10)).toBe(5);
  });
});
