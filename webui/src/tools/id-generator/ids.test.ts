import { describe, expect, it } from "vitest";
import { customAlphabet } from "nanoid";
import { decodeTime, isValid as isUlid } from "ulid";
import { validate as isUuid, version as uuidVersion } from "uuid";
import { chiSquare, chiSquareBound } from "../shared/random/randomTesting";
import { CROCKFORD, NANOID_ALPHABET, generateIds, idCount, inspectId, nanoSize, nanoid, ulid, uuid7, type IdSettings } from "./ids";

const base: IdSettings = { kind: "uuid4", count: 5, uppercase: false, hyphens: true, nanoSize: 21, nanoAlphabet: NANOID_ALPHABET };

describe("generation", () => {
  it.each([
    [0, 1],
    [2.7, 2],
    [5000, 1000],
    ["", 1],
    ["abc", 1],
    [-3, 1],
    ["12", 12],
  ])("a count of %j makes %i ids", (count, n) => {
    expect(idCount(count)).toBe(n);
    expect(generateIds({ ...base, count })).toHaveLength(n);
  });

  it("makes UUIDs the uuid package accepts, with the asked version", () => {
    for (const kind of ["uuid4", "uuid7"] as const) {
      for (const id of generateIds({ ...base, kind, count: 200 })) {
        expect(isUuid(id)).toBe(true);
        expect(uuidVersion(id)).toBe(kind === "uuid4" ? 4 : 7);
        expect(id[19]).toMatch(/[89ab]/);
      }
    }
  });

  it("applies hyphens and upper case to UUIDs only", () => {
    const [u] = generateIds({ ...base, kind: "uuid7", count: 1, hyphens: false, uppercase: true });
    expect(u).toMatch(/^[0-9A-F]{12}7[0-9A-F]{3}[89AB][0-9A-F]{15}$/);
    const [n] = generateIds({ ...base, kind: "nanoid", count: 1, hyphens: false, uppercase: true, nanoAlphabet: "ab-" });
    expect(n).toMatch(/^[ab-]{21}$/);
  });

  it("sorts UUID v7 and ULID ids of different milliseconds by time, and carries the time", () => {
    const times = [1_700_000_000_000, 1_700_000_000_001, 1_700_000_060_000, 2_000_000_000_000];
    const v7 = times.map((t) => uuid7(t));
    expect([...v7].sort()).toEqual(v7);
    expect(parseInt(v7[0]!.replaceAll("-", "").slice(0, 12), 16)).toBe(times[0]);
    const ulids = times.map((t) => ulid(t));
    expect([...ulids].sort()).toEqual(ulids);
    for (const [i, id] of ulids.entries()) {
      expect(isUlid(id)).toBe(true);
      expect(decodeTime(id)).toBe(times[i]);
    }
  });

  it("draws ULID randomness and NanoID characters evenly", () => {
    const counts = new Array<number>(32).fill(0);
    for (let i = 0; i < 2000; i++) for (const c of ulid(0).slice(10)) counts[CROCKFORD.indexOf(c)]!++;
    expect(chiSquare(counts)).toBeLessThan(chiSquareBound(31));
    // 10 characters: 256 = 25 × 10 + 6, so bytes 250–255 must be refused.
    const alphabet = "0123456789";
    const tally = new Array<number>(10).fill(0);
    for (const c of nanoid(50_000, alphabet)) tally[Number(c)]!++;
    expect(chiSquare(tally)).toBeLessThan(chiSquareBound(9));
  });

  it("makes NanoIDs of the asked length and alphabet, like the nanoid package", () => {
    const theirs = customAlphabet("abc", 40)();
    const ours = nanoid(40, "abc");
    expect(ours).toHaveLength(theirs.length);
    expect(ours).toMatch(/^[abc]+$/);
    expect(nanoid(21, NANOID_ALPHABET)).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(() => nanoid(5, "a")).toThrow("The alphabet needs 2 to 256 characters.");
    expect(() => nanoid(5, "x".repeat(257))).toThrow("The alphabet needs 2 to 256 characters.");
  });

  it.each([
    ["300", 256],
    ["1", 2],
    ["", 21],
    ["abc", 21],
    ["30.9", 30],
  ])("a typed length %j is %i", (typed, n) => {
    expect(nanoSize(typed)).toBe(n);
  });
});

describe("inspecting", () => {
  const fields = (text: string) => {
    const r = inspectId(text);
    if (!r || !r.ok) throw new Error(`not read: ${text}`);
    return { kind: r.kind, ...Object.fromEntries(r.fields.map((f) => [f.name, f.value])) } as Record<string, string>;
  };

  it("reads the samples", () => {
    expect(fields("01920f5e-8b3c-7a21-9f4e-3c2d1b0a9e8f")).toEqual({
      kind: "UUID",
      Canonical: "01920f5e-8b3c-7a21-9f4e-3c2d1b0a9e8f",
      Version: "7 — Unix time + random",
      Variant: "RFC 9562",
      Timestamp: "2024-09-20T12:18:27.260Z",
    });
    expect(fields("c232ab00-9414-11ec-b3c8-9f6bdeced846")).toMatchObject({
      Version: "1 — time + MAC address",
      Timestamp: "2022-02-22T19:22:22.000Z",
      Node: "9f:6b:de:ce:d8:46",
    });
    expect(fields("9b2f6c1e-4d7a-4f3b-8e21-6a5c0d9f3b12")).toEqual({
      kind: "UUID",
      Canonical: "9b2f6c1e-4d7a-4f3b-8e21-6a5c0d9f3b12",
      Version: "4 — random",
      Variant: "RFC 9562",
    });
    const ulidFields = { kind: "ULID", Canonical: "01JAZ6M3Q8X4V2K9T5R7N1P0WD", Timestamp: "2024-10-24T12:04:34.664Z", Randomness: "X4V2K9T5R7N1P0WD" };
    expect(fields("01JAZ6M3Q8X4V2K9T5R7N1P0WD")).toEqual(ulidFields);
    expect(fields("01jaz6m3q8x4v2k9t5r7n1p0wd")).toEqual(ulidFields);
  });

  it("reads a version 6 UUID with the same time as its version 1 twin", () => {
    expect(fields("1ec9414c-232a-6b00-b3c8-9f6bdeced846")).toMatchObject({
      Version: "6 — reordered time",
      Timestamp: "2022-02-22T19:22:22.000Z",
      Node: "9f:6b:de:ce:d8:46",
    });
  });

  it.each([
    "{9B2F6C1E-4D7A-4F3B-8E21-6A5C0D9F3B12}",
    "urn:uuid:9b2f6c1e-4d7a-4f3b-8e21-6a5c0d9f3b12",
    "URN:UUID:9b2f6c1e4d7a4f3b8e216a5c0d9f3b12",
    "  9b2f6c1e4d7a-4f3b8e21-6a5c0d9f3b12 ",
  ])("reads %s like the plain form", (text) => {
    expect(fields(text).Canonical).toBe("9b2f6c1e-4d7a-4f3b-8e21-6a5c0d9f3b12");
  });

  it.each([
    ["00000000-0000-0000-0000-000000000000", "Nil UUID"],
    ["FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "Max UUID"],
  ])("names %s", (text, kind) => {
    expect(fields(text)).toEqual({ kind, Canonical: text.toLowerCase() });
  });

  it.each([
    ["9b2f6c1e-4d7a-0f3b-0e21-6a5c0d9f3b12", "0", "NCS (reserved)"],
    ["9b2f6c1e-4d7a-cf3b-ce21-6a5c0d9f3b12", "12", "Microsoft (reserved)"],
    ["9b2f6c1e-4d7a-ff3b-fe21-6a5c0d9f3b12", "15", "Future (reserved)"],
  ])("gives the version and variant of %s", (text, version, variant) => {
    expect(fields(text)).toMatchObject({ Version: version, Variant: variant });
  });

  it("reports text that is neither, and nothing for blank text", () => {
    expect(inspectId("hello")).toEqual({ ok: false, error: "Not a UUID or ULID" });
    expect(inspectId("81JAZ6M3Q8X4V2K9T5R7N1P0WD")).toEqual({ ok: false, error: "Not a UUID or ULID" });
    expect(inspectId("01JAZ6M3Q8X4V2K9T5R7N1P0WU")).toEqual({ ok: false, error: "Not a UUID or ULID" });
    expect(inspectId("   ")).toBeNull();
  });

  it("leaves out a v7 timestamp of zero", () => {
    expect(fields("00000000-0000-7000-8000-000000000001")).not.toHaveProperty("Timestamp");
  });
});
