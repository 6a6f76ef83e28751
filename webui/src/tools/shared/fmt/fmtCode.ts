// Formatting and minifying HTML, CSS (SCSS, Less) and JavaScript for the
// three code formatter pages.
import type { Plugin } from "prettier";

export type CodeLanguage = "html" | "css" | "js";
export type CssDialect = "css" | "scss" | "less";

export interface CodeFormatOptions {
  indent: "2" | "4" | "tab" | "min";
  printWidth: 80 | 100 | 120 | 160;
  singleQuote: boolean;
  semi: boolean;
  dialect: CssDialect;
}

export const DEFAULT_CODE_OPTIONS: CodeFormatOptions = { indent: "2", printWidth: 80, singleQuote: false, semi: true, dialect: "css" };

export class CodeFormatError extends Error {
  constructor(
    message: string,
    readonly line?: number,
    readonly column?: number,
  ) {
    super(message);
    this.name = "CodeFormatError";
  }
}

type Prettier = typeof import("prettier/standalone");
const loads = new Map<CodeLanguage, Promise<[Prettier, Plugin[]]>>();

const asPlugin = (m: unknown) => ((m as { default?: Plugin }).default ?? m) as Plugin;

function formatterFor(language: CodeLanguage): Promise<[Prettier, Plugin[]]> {
  let load = loads.get(language);
  if (!load) {
    const plugins: Promise<unknown>[] =
      language === "html"
        ? [import("prettier/plugins/html"), import("prettier/plugins/postcss"), import("prettier/plugins/babel"), import("prettier/plugins/estree")]
        : language === "css"
          ? [import("prettier/plugins/postcss")]
          : [import("prettier/plugins/babel"), import("prettier/plugins/estree")];
    load = Promise.all([import("prettier/standalone"), Promise.all(plugins)]).then(
      ([prettier, list]) => [prettier, list.map(asPlugin)] as [Prettier, Plugin[]],
      (error: unknown) => {
        loads.delete(language);
        throw error;
      },
    );
    loads.set(language, load);
  }
  return load;
}

export async function formatCode(text: string, language: CodeLanguage, options: CodeFormatOptions): Promise<string> {
  const [prettier, plugins] = await formatterFor(language);
  const parser = language === "html" ? "html" : language === "css" ? options.dialect : "babel";
  try {
    return await prettier.format(text, {
      parser,
      plugins,
      useTabs: options.indent === "tab",
      tabWidth: options.indent === "4" ? 4 : 2,
      printWidth: options.printWidth,
      singleQuote: options.singleQuote,
      semi: options.semi,
      htmlWhitespaceSensitivity: "css",
    });
  } catch (error) {
    const e = error as { message?: string; loc?: { start?: { line?: number; column?: number } } };
    throw new CodeFormatError(e.message ?? String(error), e.loc?.start?.line, e.loc?.start?.column);
  }
}

export async function minifyJs(text: string): Promise<string> {
  const { minify } = await import("terser");
  try {
    const result = await minify(text, { compress: true, mangle: true, format: { comments: /^!/ } });
    return result.code ?? "";
  } catch (error) {
    const e = error as { message?: string; line?: number; col?: number };
    throw new CodeFormatError(e.message ?? String(error), e.line, e.col === undefined ? undefined : e.col + 1);
  }
}

const CSS_TOKEN = /"(?:\\[\s\S]|[^"\\])*"?|'(?:\\[\s\S]|[^'\\])*'?|\/\*[\s\S]*?(?:\*\/|$)|\/\/[^\n]*|\s+|[^\s"'/]+|\//g;

export function minifyCss(text: string, dialect: CssDialect = "css"): string {
  const strings: string[] = [];
  let out = "";
  let previous = "";
  for (const match of text.matchAll(CSS_TOKEN)) {
    const token = match[0];
    const c = token[0]!;
    if (c === '"' || c === "'") {
      out += `\u0000${strings.length}\u0000`;
      strings.push(token);
    } else if (token.startsWith("/*")) {
      if (token.startsWith("/*!")) out += token;
    } else if (token.startsWith("//") && (previous === "" || /^\s/.test(previous))) {
      if (dialect === "css") out += token;
    } else if (token.startsWith("//")) {
      // Not at a token boundary ("a//b"): ordinary text.
      out += token;
    } else if (/^\s/.test(c)) {
      // A dropped comment between two runs of white space leaves one blank.
      if (!out.endsWith(" ")) out += " ";
    } else {
      out += token;
    }
    previous = token;
  }
  out = out
    .replace(/(?<! ) *([{};,>]) */g, "$1")
    .replace(/(?<! ) +:(?=[^{;}]*[;}])/g, ":")
    .replace(/: +/g, ":")
    .replace(/;}/g, "}")
    .replace(/(?<! ) +!important/g, "!important")
    .trim();
  // eslint-disable-next-line no-control-regex
  return out.replace(/\u0000(\d+)\u0000/g, (_m, i: string) => strings[Number(i)]!);
}

const PROTECTED = /<(pre|textarea|script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi;

function minifyHtmlText(text: string): string {
  return text
    .replace(/<!--(?!\[if)[\s\S]*?-->/g, "")
    .replace(/>\s+</g, "> <")
    .replace(/\s{2,}/g, " ");
}

export function minifyHtml(text: string): string {
  const parts: string[] = [];
  let last = 0;
  for (const match of text.matchAll(PROTECTED)) {
    parts.push(minifyHtmlText(text.slice(last, match.index)));
    const block = match[0];
    if (match[1]!.toLowerCase() === "style") {
      const open = block.indexOf(">") + 1;
      const close = block.lastIndexOf("</");
      parts.push(block.slice(0, open) + minifyCss(block.slice(open, close), "css") + block.slice(close));
    } else {
      parts.push(block);
    }
    last = match.index + block.length;
  }
  parts.push(minifyHtmlText(text.slice(last)));
  return parts
    .join("")
    .replace(/^\s+(?=<)/, "")
    .replace(/(?<=>)\s+$/, "")
    .trim();
}

export async function minifyCode(text: string, language: CodeLanguage, dialect: CssDialect): Promise<string> {
  if (language === "js") return minifyJs(text);
  if (language === "css") return minifyCss(text, dialect);
  return minifyHtml(text);
}

export function smallerPercent(input: string, output: string): number {
  return Math.max(0, Math.round((1 - output.length / input.length) * 100));
}

/** The dialect for an opened file on the CSS page. */
export function dialectFromFileName(name: string): CssDialect {
  const ext = name.toLowerCase().split(".").pop() ?? "";
  return ext === "scss" || ext === "sass" ? "scss" : ext === "less" ? "less" : "css";
}

/** Extension of a saved result: the language's (the dialect's for SCSS and Less), "min." in front when minified. */
export function saveExtension(language: CodeLanguage, dialect: CssDialect, minified: boolean): string {
  const ext = language === "css" ? dialect : language;
  return minified ? `min.${ext}` : ext;
}

/** One run of the code formatter page, as its worker gets it. */
export interface CodeRequest {
  text: string;
  language: CodeLanguage;
  options: CodeFormatOptions;
  minify: boolean;
}

/** A run's result as it crosses from the worker: the text, or the failure with its place. */
export type CodeOutcome = { ok: true; text: string } | { ok: false; message: string; line?: number; column?: number };

export async function codeOutcome({ text, language, options, minify }: CodeRequest): Promise<CodeOutcome> {
  try {
    return { ok: true, text: minify ? await minifyCode(text, language, options.dialect) : await formatCode(text, language, options) };
  } catch (error) {
    const e = error as { message?: string; line?: number; column?: number };
    return { ok: false, message: e.message ?? String(error), line: e.line, column: e.column };
  }
}

/** The text of an outcome; a failure is thrown as the `CodeFormatError` it was. */
export function outcomeText(outcome: CodeOutcome): string {
  if (outcome.ok) return outcome.text;
  throw new CodeFormatError(outcome.message, outcome.line, outcome.column);
}
