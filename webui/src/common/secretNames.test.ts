// The interface judges names as the back end does: both read one table of
// names (tests/base/secret_name_cases.json, also read by the back end's test).
import { describe, expect, it } from "vitest";
import table from "../../../tests/base/secret_name_cases.json";
import { looksLikeSecretName } from "./secretNames";

describe("secret names", () => {
  it.each([...table.credential.map((name) => [name, true] as const), ...table.plain.map((name) => [name, false] as const)])(
    "judges %j as the back end does",
    (name, secret) => {
      expect(looksLikeSecretName(name)).toBe(secret);
    },
  );
});
