// @vitest-environment jsdom
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { modelNotices, nativePackages, parseCopyright } from "../../../scripts/native-notices.mjs";
import { renderReleaseNotes, typeset } from "./releaseNotes";

describe("release notes", () => {
  it.each([
    ["\"Quoted\" and 'single'", "“Quoted” and ‘single’"],
    ["it's the user's", "it’s the user’s"],
    ["wait... then -- now --- done", "wait… then – now — done"],
    ['("inner")', "(“inner”)"],
  ])("typesets %j", (text, expected) => {
    expect(typeset(text)).toBe(expected);
  });

  it("renders Markdown with links for bare addresses, typesetting prose only, without scripts", () => {
    const notes = renderReleaseNotes(
      '## What\'s new\n\n- Faster -- "much" faster...\n- See https://example.test/a--b...\n\n`a--b "c"`\n\n<script>alert(1)</script><img src=x onerror="alert(2)">',
    );
    expect("html" in notes).toBe(true);
    const html = "html" in notes ? notes.html : "";
    expect(html).toContain("<h2>What’s new</h2>");
    expect(html).toContain("<li>Faster – “much” faster…</li>");
    expect(html).toContain('<a href="https://example.test/a--b">https://example.test/a--b</a>…');
    expect(html).toContain('<code>a--b "c"</code>');
    expect(html).not.toMatch(/<script|onerror/);
  });
});

describe("the notices of the back end's libraries", () => {
  it.each([
    [
      "a machine-readable file: the licence of every file",
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nSource: https://example.test/src\n\nFiles: *\nCopyright: 2020 A\nLicense: BSD-3-clause\n\nFiles: debian/*\nLicense: GPL-2+\n",
      { license: "BSD-3-clause", source: "https://example.test/src" },
    ],
    ["a machine-readable file without a Files: * paragraph", "Format: x\n\nFiles: src/*\nLicense: MIT\n", { license: "MIT", source: null }],
    [
      "free-form words, in the order they appear",
      "Copyright 1999.\n\nThis is free software under the GNU Lesser General\nPublic License; parts under the Mozilla Public License.\n",
      { license: "LGPL, MPL", source: null },
    ],
    ["nothing named", "Copyright 1999 somebody.\n", { license: null, source: null }],
  ])("reads %s", (_name, text, expected) => {
    expect(parseCopyright(text)).toEqual(expected);
  });

  const root = mkdtempSync(join(tmpdir(), "notices-"));
  afterAll(() => rmSync(root, { recursive: true, force: true }));
  // A stand-in of the .deps folder: a library copied out of the npm package that shipped it.
  const deps = join(root, "deps");
  const pkg = join(deps, "npm", "@acme_bindings@1.0.0", "package");
  mkdirSync(join(pkg, "bins"), { recursive: true });
  mkdirSync(join(deps, "acme", "lib"), { recursive: true });
  writeFileSync(
    join(pkg, "package.json"),
    JSON.stringify({ name: "@acme/bindings", license: "MIT", repository: { url: "git+https://example.test/acme.git" } }),
  );
  writeFileSync(join(pkg, "LICENSE"), "Acme licence text");
  writeFileSync(join(pkg, "bins", "libacme.so"), "");
  writeFileSync(join(deps, "acme", "lib", "libacme.so"), "");
  const libDir = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"].find((d) => readdirSync(d).includes("libz.so"))!;

  function rowsFor(lines: string[]) {
    const list = join(root, `list-${lines.length}.tsv`);
    writeFileSync(list, lines.map((l) => `${l}\n`).join(""));
    const texts: string[] = [];
    const rows = nativePackages(list, deps, (text: string) => texts.push(text) - 1);
    return { rows, texts };
  }

  it("traces library files, bare names and header-only libraries to their packages and licence texts", () => {
    const { rows, texts } = rowsFor([
      `ZLIB::ZLIB\tfile\t${libDir}/libz.so`,
      "m\tname\tm",
      `implicit\tdir\t${libDir}`,
      "Boost::headers\tinclude\t/usr/include",
      `acme\tfile\t${deps}/acme/lib/libacme.so`,
    ]);
    const byName = new Map(rows.map((r) => [r.name, r]));
    expect([...byName.keys()].sort()).toEqual(["@acme/bindings", expect.stringMatching(/^boost/), "glibc", "zlib"].sort());
    expect(byName.get("zlib")).toMatchObject({ kind: "debian", license: "Zlib" });
    expect(texts[byName.get("zlib")!.text]).toContain("zlib");
    expect(byName.get("@acme/bindings")).toMatchObject({ kind: "npm", license: "MIT", url: "git+https://example.test/acme.git" });
    expect(texts[byName.get("@acme/bindings")!.text]).toBe("Acme licence text");
  });

  it.each([
    ["a file no package ships", `stray\tfile\t${root}/libstray.so`, /cannot tell which Debian package ships .*libstray\.so \(linked as stray\)/],
    ["a .deps file from no npm package", `lost\tfile\t${deps}/lost/liblost.so`, /cannot tell which package under .* ships .*liblost\.so/],
    ["a name the linker would not find", "nosuchlibrary\tname\tnosuchlibrary", /cannot find the library nosuchlibrary/],
  ])("stops the build for %s", (_name, line, message) => {
    writeFileSync(join(root, "libstray.so"), "");
    expect(() => rowsFor([line])).toThrow(message);
  });

  it("lists the catalogue's models with their terms", () => {
    const terms = join(root, "models.json");
    writeFileSync(
      terms,
      JSON.stringify([
        { name: "Open 1B", license: "Apache 2.0", url: "https://example.test/l", notice: "", source: "" },
        { name: "Termed 2B", license: "Terms of Use", url: "https://example.test/t", notice: "Provided under the Terms.", source: "" },
      ]),
    );
    expect(modelNotices(terms)).toEqual([
      { name: "Open 1B", license: "Apache 2.0", url: "https://example.test/l", text: "Open 1B is licensed under Apache 2.0." },
      { name: "Termed 2B", license: "Terms of Use", url: "https://example.test/t", text: "Provided under the Terms." },
    ]);
  });
});
