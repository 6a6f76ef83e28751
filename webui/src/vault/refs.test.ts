import { describe, expect, it } from "vitest";
import { parseImportText, replaceImportValues } from "./importText";
import { buildSecretEnv, envName, findRefs, findRefsForEditor, renderRefs } from "./refStyles";
import {
  collectRequestSecrets,
  findRequestRefs,
  formatSecretRef,
  hostApprovalText,
  maskVariants,
  parseFieldPath,
  parseSecretRef,
  pendingHostPaths,
  resolveSecretRef,
} from "./refs";
import type { Json, VaultItem } from "./types";

const item = (value: Json, secret: string[] = [""], extra: Partial<VaultItem> = {}): VaultItem => ({
  kind: "item",
  value,
  secret,
  note: "",
  created_ms: 1,
  updated_ms: 1,
  ...extra,
});
const VAULT: Record<string, VaultItem> = {
  "/s3/dev": item({ key: "AKIAEXAMPLE", region: "eu-west-1", secret: "s3cr3t-value" }, ["/key", "/secret"]),
  "/db": item({ url: "postgres://u:p@h/db", port: 5432, tags: ["a"] }, ["/url"]),
  "/app": item({ password: "hunter22", NAME: "plain" }, ["/password"]),
  "/a/b/c": item({ d: "deep" }, []),
  "/Private/Cloud-Keys": item({ token: "tok-123456" }),
  "/team/app": item({ user: "alice" }, []),
  "/short": item("abc"),
};
const lookup = (path: string) => VAULT[path];
const exists = (path: string) => path in VAULT;

describe("field texts and reference bodies", () => {
  it.each([
    ["keys[0].id", ["keys", 0, "id"]],
    ['["a b"]', ["a b"]],
    ['["a b"].c[2]', ["a b", "c", 2]],
    ["01", ["01"]],
    ['x["q\\"uote"]', ["x", 'q"uote']],
  ])("%s gives the steps %j", (text, steps) => expect(parseFieldPath(text)).toEqual({ ok: true, steps }));

  it.each([
    ["", "Nothing after #: name a field, e.g. #region."],
    ["a[0", 'Unclosed [ in "a[0".'],
    ['a["b', 'Unclosed [ in "a["b".'],
    ['["b"x]', 'Expected ] after the quoted name in "["b"x]".'],
    ['["\\q"]', 'Bad quoted name in "["\\q"]".'],
    ["[01]", '[01]: an index is a whole number; quote a name: ["01"].'],
    ["[x]", '[x]: an index is a whole number; quote a name: ["x"].'],
    ["a b", 'Expected . or [ at " b".'],
    ["a.", 'Expected a name at "the end" (quote other names: ["a b"]).'],
    ["a.$x", 'Expected a name at "$x" (quote other names: ["a b"]).'],
    ["$", 'Expected a name at "$" (quote other names: ["a b"]).'],
  ])("%j fails with %s", (text, error) => expect(parseFieldPath(text)).toEqual({ ok: false, error }));

  it.each([
    ["/s3/dev#region", { vault: null, path: "/s3/dev", field: ["region"] }],
    [" /s3/dev ", { vault: null, path: "/s3/dev", field: null }],
    ["team:/s3/dev#k", { vault: "team", path: "/s3/dev", field: ["k"] }],
    ["/url#a:b", null],
  ])("the body %j", (body, ref) => {
    const parsed = parseSecretRef(body);
    if (ref) expect(parsed).toEqual({ ok: true, ref });
    else expect(parsed.ok).toBe(false);
  });

  it.each([
    ["te am:/x", '"te am" is not a vault name.'],
    ["s3/dev", "A vault path starts with /, e.g. /s3/dev."],
    ["/s3/dev#", "Nothing after #: name a field, e.g. #region."],
  ])("the body %j fails with %s", (body, error) => expect(parseSecretRef(body)).toEqual({ ok: false, error }));

  it("writes references back", () => {
    expect(formatSecretRef({ vault: null, path: "/s3/dev", field: ["a b", 0] })).toBe('{{secret:/s3/dev#["a b"][0]}}');
    expect(formatSecretRef({ vault: "team", path: "/s3/dev", field: [] })).toBe("{{secret:team:/s3/dev}}");
  });
});

describe("resolving", () => {
  const resolve = (body: string, allowSecret = false) => {
    const p = parseSecretRef(body);
    if (!p.ok) throw new Error(p.error);
    return resolveSecretRef(p.ref, lookup, { allowSecret });
  };

  it.each([
    ["/s3/dev#region", false, { ok: true, text: "eu-west-1", value: "eu-west-1", secret: false }],
    ["/db#port", false, { ok: true, text: "5432", value: 5432, secret: false }],
    ["/db#tags", false, { ok: true, text: '["a"]', value: ["a"], secret: false }],
    ["/s3/dev#key", true, { ok: true, text: "AKIAEXAMPLE", value: "AKIAEXAMPLE", secret: true }],
  ])("%s (Secret allowed: %s)", (body, allow, result) => expect(resolve(body, allow)).toEqual(result));

  it.each([
    ["team:/s3/dev#k", "named-vault", "{{secret:team:/s3/dev#k}}: named vaults are not available yet; use /path."],
    ["/nope#k", "no-item", "{{secret:/nope#k}}: there is no secret /nope."],
    ["/s3/dev#items[0]", "no-field", "{{secret:/s3/dev#items[0]}}: /s3/dev has no field items[0]."],
    ["/s3/dev#key", "secret", "{{secret:/s3/dev#key}} is Secret."],
    ["/s3/dev", "secret", "{{secret:/s3/dev}} is Secret."],
  ])("%s fails: %s", (body, reason, message) => expect(resolve(body)).toEqual({ ok: false, reason, message }));
});

describe("masks", () => {
  it.each([
    ["abc", ["YWJj"]],
    ["a", ["YQ=="]],
    ["", []],
  ])("%j masks %j", (text, variants) => expect(maskVariants(text)).toEqual(variants));

  it("masks a value of four or more characters in the forms the rules name, and no form shorter than 4", () => {
    const variants = maskVariants('a b"c/é');
    expect(variants).toEqual(expect.arrayContaining(["a%20b%22c%2F%C3%A9", "a+b%22c%2F%C3%A9", "YSBiImMvw6k=", 'a b\\"c/é', 'a b"c/é']));
    expect(maskVariants("abcdefghij")).toEqual(expect.arrayContaining(["YWJjZGVmZ2hpag==", "abcdefghij"]));
    expect(variants.every((v) => v.length >= 4)).toBe(true);
    expect(variants).toEqual([...variants].sort((a, b) => b.length - a.length || (a < b ? -1 : 1)));
  });

  // What servers built on Python's standard library (json.dumps, html.escape,
  // urllib.parse.quote, base64) and on PHP and Go write a secret as: each
  // literal is that encoder's own output.
  const SECRET = `Ab1 c%d#e+f&g=h/i?"\\ Ünï€-Zz9<>'😀`;
  it.each([
    ["JSON from Python's json.dumps (non-ASCII as \\u)", "Ab1 c%d#e+f&g=h/i?\\\"\\\\ \\u00dcn\\u00ef\\u20ac-Zz9<>'\\ud83d\\ude00"],
    [
      "JSON with every character as \\u",
      "\\u0041\\u0062\\u0031\\u0020\\u0063\\u0025\\u0064\\u0023\\u0065\\u002b\\u0066\\u0026\\u0067\\u003d\\u0068\\u002f\\u0069\\u003f\\u0022\\u005c\\u0020\\u00dc\\u006e\\u00ef\\u20ac\\u002d\\u005a\\u007a\\u0039\\u003c\\u003e\\u0027\\ud83d\\ude00",
    ],
    ["JSON with / as \\/ (PHP)", "Ab1 c%d#e+f&g=h\\/i?\\\"\\\\ \\u00dcn\\u00ef\\u20ac-Zz9<>'\\ud83d\\ude00"],
    ["JSON with < > & as \\u003c (Go)", "Ab1 c%d#e+f\\u0026g=h/i?\\\"\\\\ Ünï€-Zz9\\u003c\\u003e'😀"],
    ["HTML entities (html.escape)", "Ab1 c%d#e+f&amp;g=h/i?&quot;\\ Ünï€-Zz9&lt;&gt;&#x27;😀"],
    ["percent-encoded with / as it is (urllib.parse.quote)", "Ab1%20c%25d%23e%2Bf%26g%3Dh/i%3F%22%5C%20%C3%9Cn%C3%AF%E2%82%AC-Zz9%3C%3E%27%F0%9F%98%80"],
    ["percent-encoded with lower-case hex", "Ab1%20c%25d%23e%2bf%26g%3dh%2fi%3f%22%5c%20%c3%9cn%c3%af%e2%82%ac-Zz9%3c%3e%27%f0%9f%98%80"],
    ["query form (urllib.parse.quote_plus)", "Ab1+c%25d%23e%2Bf%26g%3Dh%2Fi%3F%22%5C+%C3%9Cn%C3%AF%E2%82%AC-Zz9%3C%3E%27%F0%9F%98%80"],
    ["Base64", "QWIxIGMlZCNlK2YmZz1oL2k/Ilwgw5xuw6/igqwtWno5PD4n8J+YgA=="],
    ["Base64 unpadded", "QWIxIGMlZCNlK2YmZz1oL2k/Ilwgw5xuw6/igqwtWno5PD4n8J+YgA"],
    ["base64url", "QWIxIGMlZCNlK2YmZz1oL2k_Ilwgw5xuw6_igqwtWno5PD4n8J-YgA=="],
    ["base64url unpadded", "QWIxIGMlZCNlK2YmZz1oL2k_Ilwgw5xuw6_igqwtWno5PD4n8J-YgA"],
    ["hex", "4162312063256423652b6626673d682f693f225c20c39c6ec3afe282ac2d5a7a393c3e27f09f9880"],
  ])("masks the secret written as %s", (_form, written) => expect(maskVariants(SECRET)).toContain(written));
});

describe("request references", () => {
  it("skips escaped and repeated references, and gathers values, paths, masks and problems", () => {
    const texts = [
      "Authorization: {{ secret:/s3/dev#key }} and \\{{secret:/s3/dev#secret}}",
      "{{secret:/s3/dev#key}} {{vault:/db#port}} {{secret:/nope}} {{secret:bad}}",
    ];
    expect(findRequestRefs(texts[0]!).map((r) => r.inner)).toEqual(["secret:/s3/dev#key"]);
    const out = collectRequestSecrets(texts, lookup);
    expect(out.vars).toEqual([
      ["secret:/s3/dev#key", "AKIAEXAMPLE", true],
      ["vault:/db#port", "5432", true],
    ]);
    expect(out.paths).toEqual(["/s3/dev", "/db"]);
    expect(out.mask).toEqual(maskVariants("AKIAEXAMPLE"));
    expect(out.problems).toEqual(["{{secret:/nope}}: there is no secret /nope.", "{{secret:bad}}: A vault path starts with /, e.g. /s3/dev."]);
  });

  it("lists the paths whose items do not allow a host, and asks about them", () => {
    const now = 100 * 86_400_000;
    const allowed = item({}, [], { hosts: ["*.example.com"], host_times: { "*.example.com": { at_ms: now - 1000, via: "added" } } });
    const items: Record<string, VaultItem> = { "/ok": allowed, "/no": item({}) };
    expect(pendingHostPaths(["/ok", "/no", "/gone"], "https://API.example.com:443/x", (p) => items[p], now)).toEqual(["/no", "/gone"]);
    expect(hostApprovalText([{ host: "HTTP://API.Example.com.:8080", paths: ["/no", "/gone"] }])).toBe(
      "Send {{secret:/no}}, {{secret:/gone}} to http://api.example.com:8080?\n" +
        "Approving allows the host for each secret for the days set on it (30 unless changed); it can be removed in My Secrets.",
    );
  });
});

describe("reference styles", () => {
  const targets = (text: string, styles: string, from: string | null = null) => findRefs(text, styles, from, exists).map((m) => [m.syntax, m.text, m.target]);

  it.each([
    ["{{op://Private/Cloud Keys/token}}", "auto", [["op", "{{op://Private/Cloud Keys/token}}", { path: "/Private/Cloud-Keys", field: ["token"] }]]],
    ["x op://Private/Cloud Keys/token", "op", [["op", "op://Private/Cloud", { error: "op://Private/Cloud: 1Password references are op://vault/item/field." }]]],
    ["op://a/b/c/d", "op", [["op", "op://a/b/c/d", { path: "/a/b/c", field: ["d"] }]]],
    ["op://x/y/c/d", "op", [["op", "op://x/y/c/d", { path: "/x/y", field: ["c", "d"] }]]],
    ["op://a%20b/c/d", "op", [["op", "op://a%20b/c/d", { path: "/a-b/c", field: ["d"] }]]],
    ["vault:secret/data/app#password", "auto", [["vault", "vault:secret/data/app#password", { path: "/app", field: ["password"] }]]],
    ["<path:kv/data/team/app#user>", "vault", [["vault", "<path:kv/data/team/app#user>", { path: "/team/app", field: ["user"] }]]],
    ["vault:team/data/app#user", "vault", [["vault", "vault:team/data/app#user", { path: "/team/app", field: ["user"] }]]],
    ["vault://#x", "vault", [["vault", "vault://#x", { error: "vault://#x: no secret path." }]]],
    ["vault:app#a[x]", "vault", [["vault", "vault:app#a[x]", { error: 'vault:app#a[x]: [x]: an index is a whole number; quote a name: ["x"].' }]]],
    ["myvault:app#x", "vault", []],
    ["${a.b.c}", "auto", [["dotted", "${a.b.c}", { path: "/a/b", field: ["c"] }]]],
    ["${NAME}", "auto", []],
    ["${NAME}", "dotenv", [["dotenv", "${NAME}", { error: "${NAME}: ${NAME} is looked up in a secret; give it with --from /path." }]]],
    ["{{secret:team:/x#k}}", "secret", [["secret", "{{secret:team:/x#k}}", { error: "{{secret:team:/x#k}}: Named vaults are not available yet." }]]],
    ["\\{{secret:/x}} \\${a.b}", "auto", []],
  ])("%s (%s)", (text, styles, expected) => expect(targets(text, styles)).toEqual(expected));

  it("takes ${NAME} from the --from item with dotenv", () => {
    expect(targets("${NAME}", "dotenv", "/app")).toEqual([["dotenv", "${NAME}", { path: "/app", field: ["NAME"] }]]);
  });

  it("keeps the earlier style where matches overlap, listing by position", () => {
    const text = "${x.y} {{vault:/db#port}} vault:db#port";
    expect(findRefs(text, "secret,vault,dotted").map((m) => m.syntax)).toEqual(["dotted", "secret", "vault"]);
  });

  it("fills a text, reporting what it cannot fill", () => {
    const out = renderRefs("k={{secret:/s3/dev#key}} r=${s3.dev.region} n={{secret:/nope}} o=op://a", "auto", lookup);
    expect(out.text).toBe("k=AKIAEXAMPLE r=eu-west-1 n={{secret:/nope}} o=op://a");
    expect(out.paths).toEqual(["/s3/dev"]);
    expect(out.mask).toEqual(maskVariants("AKIAEXAMPLE"));
    expect(out.problems).toEqual(["{{secret:/nope}}: there is no secret /nope.", "op://a: 1Password references are op://vault/item/field."]);
  });

  it("finds references for the editor, dotted ones only for existing items", () => {
    const refs = findRefsForEditor("${a.b.c.d} ${x.y.z} {{secret:/db#url}} {{secret:x}}", exists);
    expect(refs.map((r) => [r.written, r.body, r.error])).toEqual([
      ["{{secret:/a/b/c#d}}", "/a/b/c#d", null],
      ["{{secret:/db#url}}", "/db#url", null],
      ["{{secret:x}}", "", "{{secret:x}}: A vault path starts with /, e.g. /s3/dev."],
    ]);
  });
});

describe("a program's environment", () => {
  it.each([
    ["db.password", "DB_PASSWORD"],
    ["items[0]", "ITEMS_0"],
    ['["a b"].c', "A_B_C"],
    ["-x-", "X"],
  ])("%s is named %s", (label, name) => expect(envName(label)).toBe(name));

  it("takes the fields of --from, then the env file, then the pairs, later values replacing earlier ones", () => {
    const envFile = [
      "# comment",
      "",
      'export DB_URL="{{secret:/db#url}}"',
      "PORT = {{secret:/db#port}} # the port",
      "QUOTED='a # b'",
      "PASSWORD=override\r",
      "password hunter2",
    ].join("\n");
    const out = buildSecretEnv({ from: "/app", envFile, pairs: [["PORT", "1"]] }, lookup);
    expect(out.env).toEqual([
      ["PASSWORD", "override"],
      ["NAME", "plain"],
      ["DB_URL", "postgres://u:p@h/db"],
      ["PORT", "1"],
      ["QUOTED", "a # b"],
    ]);
    expect(out.paths).toEqual(["/app", "/db"]);
    expect(out.mask).toContain("hunter22");
    expect(out.mask).toContain("postgres://u:p@h/db");
    expect(out.problems).toEqual(["Not NAME=value: line 7"]);
  });

  it("names a whole-value item after its path, and reports a missing one", () => {
    expect(buildSecretEnv({ from: "/short" }, lookup).env).toEqual([["SHORT", "abc"]]);
    expect(buildSecretEnv({ from: "/none" }, lookup).problems).toEqual(["--from /none: there is no such secret."]);
  });
});

describe("importing fields", () => {
  it("reads a JSON object's fields", () => {
    expect(parseImportText(' {"db": {"user": "u", "port": 5}, "on": true}')).toEqual({
      format: "json",
      entries: [
        { name: "db.user", steps: ["db", "user"], value: "u" },
        { name: "db.port", steps: ["db", "port"], value: "5" },
        { name: "on", steps: ["on"], value: "true" },
      ],
      skipped: 0,
    });
  });

  it("reads lines: comments, sections, quotes, escapes, repeats and offsets", () => {
    const text = [
      "# c",
      "; c",
      "// c",
      "export TOKEN = abc # note",
      "[db]",
      'pass: "p\\"w\\n"',
      "user='it''s'",
      "TOKEN=first",
      "TOKEN=second",
      "not a line",
    ].join("\r\n");
    const out = parseImportText(text);
    expect(out.format).toBe("lines");
    expect(out.skipped).toBe(1);
    expect(out.entries.map((e) => [e.name, e.steps, e.value, text.slice(e.start, e.end)])).toEqual([
      ["TOKEN", ["TOKEN"], "abc", "abc"],
      ["db.pass", ["db", "pass"], 'p"w\n', 'p\\"w\\n'],
      ["db.user", ["db", "user"], "it", "it"],
      ["db.TOKEN", ["db", "TOKEN"], "second", "second"],
    ]);
  });

  it("keeps names whole where another name extends them", () => {
    expect(parseImportText("a.b=1\na=2").entries.map((e) => e.steps)).toEqual([["a.b"], ["a"]]);
    expect(parseImportText("a.b=1").entries.map((e) => e.steps)).toEqual([["a", "b"]]);
    expect(parseImportText("a..b=1").entries.map((e) => e.steps)).toEqual([["a..b"]]);
  });

  it("reads loose lines only when asked, never a URL", () => {
    const text = "Access Key ID    AKIA123\nSecret (main):\tshh\nhome: https://example.com\nhttps://example.com/x\nx";
    expect(parseImportText(text).entries.map((e) => e.name)).toEqual(["home", "https"]);
    const loose = parseImportText(text, { loose: true });
    expect(loose.entries.map((e) => [e.name, e.value, e.suggested])).toEqual([
      ["Access_Key_ID", "AKIA123", true],
      ["Secret_main", "shh", true],
      ["home", "https://example.com", undefined],
    ]);
    expect(loose.skipped).toBe(2);
  });

  it("replaces values in place, from the end", () => {
    const text = "A=1\nB='two'\n";
    const { entries } = parseImportText(text);
    expect(replaceImportValues(text, entries, (e) => `{{secret:/x#${e.name}}}`)).toBe("A={{secret:/x#A}}\nB='{{secret:/x#B}}'\n");
  });
});
