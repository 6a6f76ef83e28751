// The shell parser and printer (a WebAssembly module shipped with the
// interface), loaded on first use and shared by every run.
import { ShellSyntaxError, type ParserDialect, type ShellPrintOptions } from "./shell";

export interface ProcessorOptions {
  print?: boolean;
  variant?: number;
  keepComments?: boolean;
  indent?: number;
  useTabs?: boolean;
  simplify?: boolean;
  binaryNextLine?: boolean;
  switchCaseIndent?: boolean;
  spaceRedirects?: boolean;
  functionNextLine?: boolean;
  minify?: boolean;
}
export type Processor = (text: string, options: ProcessorOptions) => Promise<unknown>;

// The parser's language variants are bit flags.
const VARIANTS: Record<ParserDialect, number> = { bash: 1, posix: 2, mksh: 4, bats: 8, zsh: 16 };

interface RawParseError {
  Text?: string;
  Incomplete?: boolean;
  Pos?: { Line: number; Col: number };
  message?: string;
}

/** The parser's failure as a ShellSyntaxError when it has a position. */
export function toSyntaxError(error: unknown): unknown {
  const raw = error as RawParseError;
  if (raw && typeof raw === "object" && raw.Pos && raw.Pos.Line > 0) {
    return new ShellSyntaxError(raw.Text ?? raw.message ?? String(error), raw.Pos.Line, raw.Pos.Col, !!raw.Incomplete);
  }
  const message = error instanceof Error ? error.message : String(error);
  const positioned = /^(\d+):(\d+): ([\s\S]*)$/.exec(message);
  if (positioned) return new ShellSyntaxError(positioned[3]!, Number(positioned[1]), Number(positioned[2]), !!raw?.Incomplete);
  return error;
}

export class ShellProcessor {
  constructor(private readonly processor: Processor) {}

  async print(text: string, dialect: ParserDialect, options: ShellPrintOptions): Promise<string> {
    try {
      return String(
        await this.processor(text, {
          print: true,
          variant: VARIANTS[dialect],
          keepComments: true,
          indent: options.indent,
          useTabs: options.indent === 0,
          simplify: options.simplify,
          binaryNextLine: options.binaryNextLine,
          switchCaseIndent: options.switchCaseIndent,
          spaceRedirects: options.spaceRedirects,
          functionNextLine: options.functionNextLine,
          minify: options.minify,
        }),
      );
    } catch (error) {
      throw toSyntaxError(error);
    }
  }

  async parse(text: string, dialect: ParserDialect): Promise<void> {
    try {
      await this.processor(text, { print: false, variant: VARIANTS[dialect], keepComments: true });
    } catch (error) {
      throw toSyntaxError(error);
    }
  }
}

let loading: Promise<ShellProcessor> | null = null;

/** Loads the runtime glue and the module once; a failed load is tried again on the next run. */
export function loadShellProcessor(): Promise<ShellProcessor> {
  loading ??= (async () => {
    // The runtime glue defines the global Go class. The package marks the
    // file free of side effects, so its value is taken here to keep the
    // bundler from dropping it.
    const runtime: unknown = await import("sh-syntax/vendors/wasm_exec");
    const glue = await import("sh-syntax");
    if (!runtime || typeof (globalThis as { Go?: unknown }).Go !== "function") {
      throw new Error("The shell parser could not be started: its WebAssembly runtime (the Go runtime glue) did not load.");
    }
    const { default: url } = await import("sh-syntax/main.wasm?url");
    const response = await fetch(url);
    if (!response.ok) throw new Error(`The shell parser could not be loaded (${response.status}).`);
    const module = await WebAssembly.compile(await response.arrayBuffer());
    const processor = glue.getProcessor((imports: WebAssembly.Imports) => WebAssembly.instantiate(module, imports));
    return new ShellProcessor(processor as Processor);
  })().catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}
