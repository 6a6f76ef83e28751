import { describe, expect, it } from "vitest";
import { runWindowCall } from "./callBridge";
import { FilledSecrets } from "./filledSecrets";
import type { WindowOp } from "./windowOp";

const context = { root: "/r", encryptionKey: "k" };
const SECRET = "s3cr/t Ünï";

describe("the one exit of a window call", () => {
  // Operations that fill in a secret and hand it out in one field or another.
  const ops: Record<string, WindowOp> = {
    nested: async (_args, c) => {
      c.filled.add(SECRET);
      return { a: [{ note: `got ${SECRET}` }], deep: { b: { c: encodeURIComponent(SECRET) } }, [SECRET]: 1 };
    },
    approve: async (_args, c) => {
      c.filled.add(SECRET);
      return { approve: `GET https://h/${encodeURIComponent(SECRET)}`, grant: false };
    },
    fails: async (_args, c) => {
      c.filled.add(SECRET);
      throw new Error(`error sending request for url (https://h/${encodeURIComponent(SECRET)})`);
    },
    rejects: async (_args, c) => {
      c.filled.addForms([SECRET]);
      throw `Could not connect (${SECRET})`;
    },
    plain: async () => ({ env: { TOKEN: SECRET } }),
  };

  it.each([
    ["nested", { ok: true, value: { a: [{ note: "got ••••" }], deep: { b: { c: "••••" } }, [SECRET]: 1 } }],
    ["approve", { ok: true, value: { approve: "GET https://h/••••", grant: false } }],
    ["fails", { ok: false, value: "error sending request for url (https://h/••••)" }],
    ["rejects", { ok: false, value: "Could not connect (••••)" }],
    // An operation that fills in nothing (the terminal's) hands its values on as they are.
    ["plain", { ok: true, value: { env: { TOKEN: SECRET } } }],
  ])("%s", async (op, answer) => expect(await runWindowCall({ op, args: {} }, context, ops)).toEqual(answer));

  it("masks what lies deeper than any answer is built", () => {
    const filled = new FilledSecrets();
    filled.add(SECRET);
    let deep: unknown = { v: SECRET };
    for (let i = 0; i < 100; i++) deep = { d: deep };
    expect(JSON.stringify(filled.maskAll(deep))).not.toContain("s3cr");
  });
});
