// Builds the notices list (third-party-licenses.json): the interface's
// installed packages (every package the lock file installs for production,
// with its licence and, once per distinct text, its licence file), and, in
// the CMake build, the libraries the program links and the catalogue's
// models (native-notices.mjs, from the files the build names in
// FENNOWICK_LINKED_LIBRARIES and FENNOWICK_MODEL_TERMS).
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { modelNotices, nativePackages } from "./native-notices.mjs";

const LICENSE_FILE = /^(licen[cs]e|copying)(\.(md|txt|markdown))?$/i;

function licenseText(dir) {
  if (!existsSync(dir)) return null;
  const file = readdirSync(dir).find((f) => LICENSE_FILE.test(f));
  return file ? readFileSync(join(dir, file), "utf8").trim() : null;
}

function repositoryUrl(pkg) {
  const repo = pkg.repository;
  if (typeof repo === "string") return repo;
  if (repo && typeof repo.url === "string") return repo.url;
  return typeof pkg.homepage === "string" ? pkg.homepage : "";
}

function licenseName(pkg) {
  if (typeof pkg.license === "string") return pkg.license;
  if (pkg.license && typeof pkg.license.type === "string") return pkg.license.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => l.type ?? l).join(" OR ");
  return "UNKNOWN";
}

export function buildNotices(root, env = process.env) {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  const texts = [];
  const textIndex = new Map();
  const addText = (text) => {
    if (!textIndex.has(text)) {
      textIndex.set(text, texts.length);
      texts.push(text);
    }
    return textIndex.get(text);
  };
  const packages = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith("node_modules/") || entry.dev || entry.devOptional) continue;
    const dir = join(root, path);
    const manifest = join(dir, "package.json");
    if (!existsSync(manifest)) continue;
    const pkg = JSON.parse(readFileSync(manifest, "utf8"));
    const text = licenseText(dir);
    const index = text ? addText(text) : -1;
    const row = { kind: "npm", name: pkg.name ?? path.slice("node_modules/".length), license: licenseName(pkg), url: repositoryUrl(pkg), text: index };
    // Several copies of one package (other versions, nested) are listed once.
    if (!packages.some((p) => p.name === row.name && p.license === row.license && p.text === row.text)) packages.push(row);
  }
  if (env.FENNOWICK_LINKED_LIBRARIES) packages.push(...nativePackages(env.FENNOWICK_LINKED_LIBRARIES, env.FENNOWICK_NATIVE_DEPS, addText));
  packages.sort((a, b) => a.name.localeCompare(b.name));
  const lucide = packages.find((p) => p.name === "lucide-react");
  const attributions = lucide ? [{ name: "Lucide icons", license: lucide.license, url: lucide.url, text: "Line icons used throughout the interface." }] : [];
  const models = env.FENNOWICK_MODEL_TERMS ? modelNotices(env.FENNOWICK_MODEL_TERMS) : [];
  return { models, attributions, packages, texts };
}

/** Vite plugin: writes the list into the built assets. */
export function thirdPartyNotices(root) {
  return {
    name: "third-party-notices",
    apply: "build",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: "third-party-licenses.json", source: JSON.stringify(buildNotices(root)) });
    },
  };
}
