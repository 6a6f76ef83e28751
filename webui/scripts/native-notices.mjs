// The back end's part of the notices list: the libraries the program links,
// as the build's link graph names them (cmake/Notices.cmake writes one
// "<name>\t<kind>\t<path>" line each), traced to the Debian package that
// ships each file and its copyright file, or, for the native libraries that
// scripts/bootstrap unpacks into .deps/, to the npm package they came from.
// A library that cannot be traced stops the build, so the list cannot leave
// one out.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { basename, join } from "node:path";

// Licences a free-form copyright file names in words, as short names; the
// unfolded row shows the whole file.
const LICENSE_PHRASES = [
  [/GNU (Library|Lesser) General Public License/i, "LGPL"],
  [/GNU General Public License/i, "GPL"],
  [/Mozilla Public License/i, "MPL"],
  [/Apache License/i, "Apache"],
  [/\bBSD\b|Redistribution and use in source and binary forms/, "BSD"],
  [/\bMIT\b/, "MIT"],
  [/GCC Runtime Library Exception/i, "GCC-exception"],
];

function namedLicenses(text) {
  const flat = text.replace(/\s+/g, " ");
  // In the order the file names them: the package's own licence comes first.
  const names = LICENSE_PHRASES.map(([phrase, name]) => [flat.search(phrase), name])
    .filter(([at]) => at >= 0)
    .sort((a, b) => a[0] - b[0])
    .map(([, name]) => name);
  return names.length > 0 ? names.join(", ") : null;
}

/** The licence and source named by a machine-readable copyright file (DEP-5), else by its first "License:" line. */
export function parseCopyright(text) {
  const paragraphs = text.replace(/\r\n/g, "\n").split(/\n[ \t]*\n/);
  const field = (paragraph, name) => new RegExp(`^${name}:[ \\t]*(.*)$`, "im").exec(paragraph)?.[1].trim() || null;
  const all = paragraphs.find((p) => /^Files:[ \t]*\*[ \t]*$/im.test(p));
  const license = (all && field(all, "License")) ?? field(text, "License") ?? namedLicenses(text);
  const source = /https?:\/\/\S+/.exec(field(paragraphs[0], "Source") ?? "")?.[0] ?? null;
  return { license, source };
}

function run(command, args) {
  const result = spawnSync(command, args, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  if (result.error) throw new Error(`Cannot run ${command}: ${result.error.message}`);
  return result.stdout;
}

/** The installed package that owns each path ("pkg:arch: /path" lines of dpkg-query -S); paths owned by several are left out. */
function owners(paths) {
  const found = new Map();
  if (paths.length === 0) return found;
  for (const line of run("dpkg-query", ["-S", ...paths]).split("\n")) {
    const m = /^([^:,\s]+)(?::[\w-]+)?: (.+)$/.exec(line);
    if (m) found.set(m[2], m[1]);
  }
  return found;
}

/** The paths under which dpkg may know a file: as given, resolved, and across the merged /usr. */
function aliases(path) {
  const out = new Set([path]);
  try {
    out.add(realpathSync(path));
  } catch {
    // A path that does not exist is looked up as written.
  }
  for (const p of [...out]) {
    if (p.startsWith("/usr/lib/")) out.add(p.slice(4));
    else if (p.startsWith("/lib/")) out.add(`/usr${p}`);
  }
  return [...out];
}

/** A bare library name ("dl", "stdc++") as the file the linker would take from the given folders. */
function libraryFile(name, dirs) {
  for (const dir of dirs) {
    if (!existsSync(dir)) continue;
    const hit = readdirSync(dir)
      .filter((f) => f === `lib${name}.so` || f.startsWith(`lib${name}.so.`) || f === `lib${name}.a`)
      .sort()[0];
    if (hit) return join(dir, hit);
  }
  return null;
}

/** The folder a header-only library installs under a shared include folder, guessed from its target's name. */
function headerFolder(target, dir) {
  const namespace = target.split("::")[0].toLowerCase();
  for (const name of [namespace, namespace.split("_")[0]]) {
    const candidate = join(dir, name);
    if (existsSync(candidate)) return candidate;
  }
  return dir;
}

/** Every file under a folder, a few levels deep. */
function filesUnder(dir, depth = 4) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory() && depth > 0) out.push(...filesUnder(path, depth - 1));
    else if (entry.isFile()) out.push(path);
  }
  return out;
}

const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

function npmLicense(pkg) {
  if (typeof pkg.license === "string") return pkg.license;
  if (pkg.license && typeof pkg.license.type === "string") return pkg.license.type;
  return "UNKNOWN";
}

function npmUrl(pkg) {
  if (typeof pkg.repository === "string") return pkg.repository;
  return pkg.repository?.url ?? pkg.homepage ?? "";
}

/**
 * The rows for the linked libraries of `listFile`. `addText` stores a licence
 * text once and answers its index. Rows are {kind, name, license, url, text}.
 */
export function nativePackages(listFile, depsDir, addText) {
  const entries = readFileSync(listFile, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [name, kind, path] = line.split("\t");
      return { name, kind, path };
    });
  const dirs = entries.filter((e) => e.kind === "dir").map((e) => e.path);
  const searchDirs = [...dirs, ...new Set(entries.filter((e) => e.kind === "file").map((e) => e.path.replace(/\/[^/]+$/, ""))), "/usr/lib", "/lib"];

  const rows = [];
  const debianFiles = [];
  const npmDir = depsDir ? join(depsDir, "npm") : null;
  const npmFiles =
    npmDir && existsSync(npmDir) ? readdirSync(npmDir).map((d) => ({ dir: join(npmDir, d, "package"), files: filesUnder(join(npmDir, d, "package")) })) : [];
  const fromNpm = new Set();
  const linkedDeps = [];
  for (const entry of entries) {
    if (entry.kind === "dir") continue;
    let path = entry.path;
    if (entry.kind === "name") {
      path = libraryFile(entry.path, searchDirs);
      if (!path) throw new Error(`The notices cannot find the library ${entry.path} that the program links.`);
    } else if (entry.kind === "include") path = headerFolder(entry.name, entry.path);
    if (depsDir && path.startsWith(`${depsDir}/`)) {
      const file = basename(path);
      const origin = npmFiles.find((p) => p.files.some((f) => basename(f) === file));
      if (!origin) throw new Error(`The notices cannot tell which package under ${npmDir} ships ${path}.`);
      fromNpm.add(origin.dir);
      linkedDeps.push(file);
      continue;
    }
    debianFiles.push({ entry, path });
  }

  // Debian packages: one row per source package.
  const byPath = owners([...new Set(debianFiles.flatMap((f) => aliases(f.path)))]);
  const binaries = new Set();
  for (const { entry, path } of debianFiles) {
    const owner = aliases(path)
      .map((p) => byPath.get(p))
      .find(Boolean);
    if (!owner) throw new Error(`The notices cannot tell which Debian package ships ${path} (linked as ${entry.name}).`);
    binaries.add(owner);
  }
  const sources = new Map();
  if (binaries.size > 0) {
    for (const line of run("dpkg-query", ["-W", "-f", "${Package}\\t${source:Package}\\t${Homepage}\\n", ...binaries]).split("\n")) {
      const [binary, source, homepage] = line.split("\t");
      if (!binary || !binaries.has(binary)) continue;
      const copyright = `/usr/share/doc/${binary}/copyright`;
      const text = existsSync(copyright) ? readFileSync(copyright, "utf8").trim() : null;
      const known = sources.get(source);
      if (known) continue;
      const parsed = text ? parseCopyright(text) : { license: null, source: null };
      sources.set(source, {
        kind: "debian",
        name: source,
        license: parsed.license ?? "See the copyright file",
        url: homepage || parsed.source || "",
        text: text ? addText(text) : -1,
      });
    }
  }
  rows.push(...sources.values());

  // The native libraries unpacked from npm packages.
  for (const dir of fromNpm) {
    const pkg = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
    const licenseFile = readdirSync(dir).find((f) => LICENSE_FILE.test(f));
    rows.push({
      kind: "npm",
      name: pkg.name,
      license: npmLicense(pkg),
      url: npmUrl(pkg),
      text: licenseFile ? addText(readFileSync(join(dir, licenseFile), "utf8").trim()) : -1,
    });
  }
  // The binding's libllama is llama.cpp (MIT) built by the binding's makers;
  // the project itself is named beside it, at the release the binding pins.
  if (linkedDeps.some((f) => f.startsWith("libllama"))) {
    const info = npmFiles.flatMap((p) => p.files).find((f) => basename(f) === "llama.cpp.info.json");
    const { tag, llamaCppGithubRepo } = info ? JSON.parse(readFileSync(info, "utf8")) : {};
    rows.push({ kind: "source", name: tag ? `llama.cpp ${tag}` : "llama.cpp", license: "MIT", url: llamaCppGithubRepo ?? "ggml-org/llama.cpp", text: -1 });
  }
  return rows;
}

/** The catalogue's models (the JSON that fennowick-model-terms writes) as notices entries. */
export function modelNotices(termsFile) {
  const models = JSON.parse(readFileSync(termsFile, "utf8"));
  return models.map((m) => ({ name: m.name, license: m.license, url: m.url, text: m.notice || `${m.name} is licensed under ${m.license}.` }));
}
