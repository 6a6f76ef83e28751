// Kinds of shell-formatter input and the rules that tidy them: detection,
// .env and .properties layout, Dockerfile instructions and their RUN checks.
import { parse as parseProperties } from "dot-properties";
import { trimRun } from "../../common/trimRun";

export type ShellKind = "bash" | "dockerfile" | "env" | "properties";
export type ShellDialect = "auto" | "bash" | "posix" | "mksh" | "bats" | "zsh";
export type ParserDialect = Exclude<ShellDialect, "auto">;

export const KIND_LABELS: Record<ShellKind, string> = {
  bash: "Shell script",
  dockerfile: "Dockerfile",
  env: ".env file",
  properties: "Properties file",
};

export const DIALECT_LABELS: Record<ShellDialect, string> = {
  auto: "Auto (shebang)",
  bash: "Bash",
  posix: "POSIX sh",
  mksh: "mksh / ksh",
  bats: "Bats",
  zsh: "Zsh",
};

export interface ShellPrintOptions {
  indent: 0 | 2 | 4;
  simplify: boolean;
  binaryNextLine: boolean;
  switchCaseIndent: boolean;
  spaceRedirects: boolean;
  functionNextLine: boolean;
  minify: boolean;
}

export const DEFAULT_PRINT_OPTIONS: ShellPrintOptions = {
  indent: 2,
  simplify: false,
  binaryNextLine: false,
  switchCaseIndent: false,
  spaceRedirects: false,
  functionNextLine: false,
  minify: false,
};

export class ShellSyntaxError extends Error {
  constructor(
    message: string,
    readonly line: number,
    readonly column: number,
    readonly incomplete = false,
  ) {
    super(message);
    this.name = "ShellSyntaxError";
  }
}

export const DOCKER_INSTRUCTIONS = new Set([
  "ADD",
  "ARG",
  "CMD",
  "COPY",
  "ENTRYPOINT",
  "ENV",
  "EXPOSE",
  "FROM",
  "HEALTHCHECK",
  "LABEL",
  "MAINTAINER",
  "ONBUILD",
  "RUN",
  "SHELL",
  "STOPSIGNAL",
  "USER",
  "VOLUME",
  "WORKDIR",
]);

const splitLines = (text: string) => text.split(/\r\n|\r|\n/);
const share = (lines: string[], test: (line: string) => boolean) => lines.filter(test).length / lines.length;

/** The lines that tell what a text is: no blanks, no comments, no quoted multi-line values. */
function significantLines(text: string): string[] {
  const out: string[] = [];
  let closing: string | null = null;
  for (const raw of splitLines(text)) {
    const line = raw.trim();
    if (closing !== null) {
      if (line.includes(closing)) closing = null;
      continue;
    }
    if (line === "" || line.startsWith("#") || line.startsWith("!")) continue;
    out.push(line);
    const open = /^(?:export\s+)?[A-Za-z_][\w.-]*\s*=\s*(["'])(.*)$/.exec(line);
    if (open && !open[2]!.includes(open[1]!)) closing = open[1]!;
  }
  return out;
}

const BASH_WORDS = /^(?:if|then|else|elif|fi|for|while|until|do|done|case|esac|function|echo|printf|return|exit|source|set|local|read|cd)\b/;
const DOCKER_LINE = /^([A-Za-z]+)\s/;

export function detectShellKind(text: string): ShellKind {
  if (text.trimStart().startsWith("#!")) return "bash";
  const lines = significantLines(text);
  if (lines.length === 0) return "bash";
  const dockerLine = (l: string) => {
    const m = DOCKER_LINE.exec(l);
    return !!m && DOCKER_INSTRUCTIONS.has(m[1]!.toUpperCase());
  };
  if (/^(?:FROM|ARG)\s/i.test(lines[0]!) && share(lines, dockerLine) >= 0.3) return "dockerfile";
  if (lines.some((l) => BASH_WORDS.test(l) || /\(\)\s*\{/.test(l) || l.endsWith(";;"))) return "bash";
  const propertyLine = (l: string) => /^[\w-]+(?:\.[\w-]+)+\s*[=:]/.test(l) || /^[\w.-]+\s*:\s/.test(l);
  if (share(lines, propertyLine) >= 0.5) return "properties";
  if (share(lines, (l) => /^(?:export\s+)?[A-Za-z_]\w*\s*=/.test(l)) >= 0.8) return "env";
  return "bash";
}

export function kindFromFileName(name: string): ShellKind | "auto" {
  const base = (name.split(/[\\/]/).pop() ?? name).toLowerCase();
  if (base === "dockerfile" || base.startsWith("dockerfile.") || base.endsWith(".dockerfile") || base === "containerfile") return "dockerfile";
  if (base === ".env" || base.startsWith(".env.") || base.endsWith(".env")) return "env";
  if (base.endsWith(".properties")) return "properties";
  if (/\.(?:sh|bash|zsh|ksh)$/.test(base)) return "bash";
  return "auto";
}

export function dialectFromName(name: string): ParserDialect {
  switch (name.toLowerCase()) {
    case "sh":
    case "dash":
    case "ash":
    case "posix":
      return "posix";
    case "ksh":
    case "mksh":
    case "pdksh":
      return "mksh";
    case "zsh":
      return "zsh";
    case "bats":
      return "bats";
    default:
      return "bash";
  }
}

export function detectShellDialect(text: string): { dialect: ParserDialect; source: string | null } {
  const directive = /^[ \t]*#[ \t]*(shellcheck[ \t]+shell=(\S+))/m.exec(text);
  if (directive) return { dialect: dialectFromName(directive[2]!), source: directive[1]! };
  const first = splitLines(text)[0] ?? "";
  if (first.startsWith("#!")) {
    const words = first.slice(2).trim().split(/\s+/).filter(Boolean);
    let name = (words[0] ?? "").split("/").pop() ?? "";
    if (name === "env") name = words.slice(1).find((w) => !w.startsWith("-")) ?? "";
    return { dialect: dialectFromName(name), source: first.trim() };
  }
  return { dialect: "bash", source: null };
}

/** The dialect a script is parsed as, and how the page describes it. */
export function dialectInUse(text: string, chosen: ShellDialect): { dialect: ParserDialect; description: string } {
  if (chosen !== "auto") return { dialect: chosen, description: DIALECT_LABELS[chosen] };
  const { dialect, source } = detectShellDialect(text);
  return { dialect, description: source === null ? "Bash (no shebang)" : `${DIALECT_LABELS[dialect]} (from ${source})` };
}

// ---------------------------------------------------------------- .env files

interface EnvVariable {
  key: string;
  value: string;
  comment: string;
  /** A quoted value over several lines, written as read. */
  block?: string;
}

interface EnvGroup {
  comment: string[];
  blankAfterComment: boolean;
  variables: EnvVariable[];
}

/**
 * Where a comment starts in a value: a "#" outside single and double quotes
 * that follows a blank. A "#" glued to the value (a colour, a URL fragment)
 * belongs to it.
 */
function envCommentStart(rest: string): number {
  let double = false;
  let single = false;
  for (let i = 0; i < rest.length; i++) {
    const c = rest[i];
    if (c === '"' && !single && rest[i - 1] !== "\\") double = !double;
    else if (c === "'" && !double) single = !single;
    else if (c === "#" && !double && !single && i > 0 && /\s/.test(rest[i - 1]!)) return i;
  }
  return -1;
}

/** Whether a value opens a quoted value that goes on over the next lines. */
function opensBlock(value: string): string | null {
  const quote = value[0];
  if (quote !== '"' && quote !== "'") return null;
  if (/(?:^|[^\\])\\$/.test(value)) return null;
  const closed = value.length > 1 && value.endsWith(quote) && (quote === "'" || !value.endsWith('\\"'));
  return closed ? null : quote;
}

const closesBlock = (line: string, quote: string) => {
  const t = line.trim();
  return t.endsWith(quote) && (quote === "'" || !t.endsWith('\\"'));
};

export function formatEnvFile(text: string): string {
  const lines = splitLines(text);
  const groups: EnvGroup[] = [{ comment: [], blankAfterComment: false, variables: [] }];
  let group = groups[0]!;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const trimmed = line.trim();
    if (trimmed.startsWith("#")) {
      if (group.variables.length > 0) {
        group = { comment: [], blankAfterComment: false, variables: [] };
        groups.push(group);
      }
      group.comment.push(trimmed);
      continue;
    }
    if (trimmed === "") {
      if (group.comment.length > 0 && group.variables.length === 0) group.blankAfterComment = true;
      continue;
    }
    const eq = trimmed.indexOf("=");
    if (eq < 1) continue;
    const key = trimmed.slice(0, eq).trim();
    const rest = trimmed.slice(eq + 1);
    const cut = envCommentStart(rest);
    const value = (cut < 0 ? rest : rest.slice(0, cut)).trim();
    const comment = cut < 0 ? "" : rest.slice(cut).trim();
    const quote = opensBlock(value);
    if (quote !== null) {
      const block = [trimmed];
      while (i + 1 < lines.length) {
        const next = lines[++i]!;
        block.push(next);
        if (closesBlock(next, quote)) break;
      }
      group.variables.push({ key, value, comment: "", block: block.join("\n").trim() });
      continue;
    }
    group.variables.push({ key, value, comment });
  }
  const written = groups
    .filter((g) => g.comment.length > 0 || g.variables.length > 0)
    .map((g) => {
      const out = [...g.comment];
      if (g.blankAfterComment && g.comment.length > 0 && g.variables.length > 0) out.push("");
      for (const v of g.variables) out.push(v.block ?? `${v.key}=${v.value}${v.comment ? ` ${v.comment}` : ""}`);
      return out.join("\n");
    });
  return written.join("\n\n").trim();
}

// --------------------------------------------------------- .properties files

export const UNIDENTIFIED_HEADING = "# ERROR: Unidentified properties - Add # as comment to make the file valid";

const continues = (line: string) => /(?:^|[^\\])(?:\\\\)*\\$/.test(line);

export function formatProperties(text: string): string {
  try {
    const map = parseProperties(text) as Record<string, string>;
    // Every comment line opens its own section, even when the same heading
    // came before: reusing the earlier one would drop what it held.
    const sections: { heading: string | null; entries: string[] }[] = [{ heading: null, entries: [] }];
    const held = new Set<string>();
    let continuation = false;
    for (const raw of splitLines(text)) {
      const line = raw.trim();
      if (continuation) {
        continuation = continues(line);
        continue;
      }
      if (line.startsWith("#") || line.startsWith("!")) {
        sections.push({ heading: line, entries: [] });
        continue;
      }
      if (line === "") continue;
      if (continues(line)) {
        continuation = true;
        continue;
      }
      const eq = line.indexOf("=");
      if (eq < 1) continue;
      const key = line.slice(0, eq).trim();
      if (!Object.prototype.hasOwnProperty.call(map, key)) continue;
      sections[sections.length - 1]!.entries.push(`${key}=${line.slice(eq + 1).trim()}`);
      held.add(key);
    }
    const out: string[] = [...sections[0]!.entries, ""];
    for (const section of sections.slice(1)) {
      if (section.entries.length === 0) continue;
      out.push(section.heading!, ...section.entries, "");
    }
    const stray = Object.keys(map).filter((key) => !held.has(key));
    if (stray.length > 0) {
      out.push(UNIDENTIFIED_HEADING);
      for (const key of stray) out.push(`# ${key} ${map[key]}`);
    }
    return out.join("\n").trim();
  } catch {
    return text;
  }
}

// ---------------------------------------------------------------- Dockerfiles

export interface DockerInstruction {
  keyword: string;
  line: number;
  args: string;
  argsCol: number;
}

const HEREDOC = /(?<!<)<<(?!<)-?\s*["']?([A-Za-z_][\w-]*)/;

export function dockerInstructions(text: string): DockerInstruction[] {
  const lines = splitLines(text);
  const found: DockerInstruction[] = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^(\s*)([A-Za-z]+)(\s+|$)/.exec(lines[i]!);
    if (!m || !DOCKER_INSTRUCTIONS.has(m[2]!.toUpperCase())) continue;
    const start = i;
    const argsStart = m[0].length;
    const parts = [lines[i]!.slice(argsStart)];
    while (/\\\s*$/.test(lines[i]!) && i + 1 < lines.length) {
      const next = lines[++i]!;
      parts.push(next.trim().startsWith("#") ? "\\" : next);
    }
    const args = parts.join("\n");
    found.push({ keyword: m[2]!.toUpperCase(), line: start + 1, args, argsCol: argsStart + 1 });
    const heredoc = HEREDOC.exec(args);
    if (heredoc) {
      while (i + 1 < lines.length && lines[++i]!.trim() !== heredoc[1]) {
        /* the heredoc body */
      }
    }
  }
  return found;
}

export type ShellParse = (text: string, dialect: ParserDialect) => Promise<void>;

/** Parses the shell form of every RUN; answers how many were checked. */
export async function checkDockerRunInstructions(text: string, parse: ShellParse): Promise<number> {
  let shell: ParserDialect = "posix";
  let checked = 0;
  for (const instruction of dockerInstructions(text)) {
    if (instruction.keyword === "SHELL") {
      const first = /"([^"]*)"/.exec(instruction.args);
      if (first) shell = dialectFromName(first[1]!.split("/").pop() ?? "");
      continue;
    }
    if (instruction.keyword !== "RUN") continue;
    let rest = instruction.args;
    let dropped = 0;
    for (let flag = /^--\S+\s+/.exec(rest); flag; flag = /^--\S+\s+/.exec(rest)) {
      dropped += flag[0].length;
      rest = rest.slice(flag[0].length);
    }
    if (rest.startsWith("[") || /^<<-?/.test(rest)) continue;
    checked++;
    try {
      await parse(rest, shell);
    } catch (error) {
      if (!(error instanceof ShellSyntaxError)) throw error;
      const line = instruction.line + error.line - 1;
      const column = error.line === 1 ? error.column + instruction.argsCol - 1 + dropped : error.column;
      throw new ShellSyntaxError(`RUN: ${error.message}`, line, column, error.incomplete);
    }
  }
  return checked;
}

export function tidyDockerfile(text: string): string {
  const lines = text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((l) => trimRun(l, " \t", "end"));
  const out: string[] = [];
  let continuation = false;
  let heredoc: string | null = null;
  for (const line of lines) {
    if (heredoc !== null) {
      out.push(line);
      if (line.trim() === heredoc) heredoc = null;
      continue;
    }
    if (line === "" && out.length > 0 && out[out.length - 1] === "" && !continuation) continue;
    let written = line;
    if (!continuation && !line.trim().startsWith("#")) {
      const m = /^(\s*)([A-Za-z]+)(?=\s|$)/.exec(line);
      if (m && DOCKER_INSTRUCTIONS.has(m[2]!.toUpperCase())) {
        written = m[1]! + m[2]!.toUpperCase() + line.slice(m[0].length);
        const hd = HEREDOC.exec(line);
        if (hd) heredoc = hd[1]!;
      }
    }
    out.push(written);
    if (!line.trim().startsWith("#") || !continuation) continuation = /\\$/.test(line);
  }
  while (out.length > 0 && out[out.length - 1] === "") out.pop();
  while (out.length > 0 && out[0] === "") out.shift();
  return `${out.join("\n")}\n`;
}
