import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { getProcessor } from "sh-syntax";
import { describe, expect, it } from "vitest";
import { saveDialogOptions } from "../../formatters/frame/text";
import { SHELL_SAVE } from "./shellSave";
import {
  checkDockerRunInstructions,
  DEFAULT_PRINT_OPTIONS,
  detectShellDialect,
  detectShellKind,
  dialectInUse,
  formatEnvFile,
  formatProperties,
  kindFromFileName,
  ShellSyntaxError,
  tidyDockerfile,
  UNIDENTIFIED_HEADING,
} from "./shell";
import { ShellProcessor, type Processor } from "./shellProcessor";
import { runShellFormatter } from "./runShell";
import { SHELL_SAMPLES } from "./samples";

const wasmPath = createRequire(import.meta.url).resolve("sh-syntax/main.wasm");
const processor = new ShellProcessor(getProcessor(() => readFile(wasmPath)) as unknown as Processor);
const sample = (name: string) => SHELL_SAMPLES.find((s) => s.name === name)!.content;

describe("detectShellKind", () => {
  it.each([
    ["a shebang", "#!/bin/sh\nA=1", "bash"],
    ["nothing significant", "# only a comment\n\n", "bash"],
    ["FROM and instructions", 'FROM node:18-alpine\nWORKDIR /app\nRUN npm ci\nCMD ["node"]', "dockerfile"],
    ["lower-case instructions", "from alpine\nrun echo hi", "dockerfile"],
    ["shell words", "A=1\nif true; then echo; fi", "bash"],
    ["a function", "A=1\nB=2\nf() {", "bash"],
    ["dotted keys", "server.port=8080\napp.name: demo\nplain=1", "properties"],
    ["variables", "A=1\nexport B=2\nC = 3", "env"],
    ["a quoted value over lines", 'KEY="line one\nif this were shell\n"\nB=2', "env"],
    ["anything else", "hello world", "bash"],
  ])("%s", (_name, text, kind) => {
    expect(detectShellKind(text)).toBe(kind);
  });
});

describe("kindFromFileName", () => {
  it.each([
    ["Dockerfile", "dockerfile"],
    ["Dockerfile.prod", "dockerfile"],
    ["api.dockerfile", "dockerfile"],
    ["Containerfile", "dockerfile"],
    [".env", "env"],
    [".env.local", "env"],
    ["prod.env", "env"],
    ["application.properties", "properties"],
    ["deploy.zsh", "bash"],
    ["notes.txt", "auto"],
  ])("%s", (name, kind) => {
    expect(kindFromFileName(name)).toBe(kind);
  });
});

describe("detectShellDialect", () => {
  it.each([
    ["#!/bin/sh\necho", "posix", "#!/bin/sh"],
    ["#!/usr/bin/env zsh\necho", "zsh", "#!/usr/bin/env zsh"],
    ["#!/usr/bin/env -S bats\n", "bats", "#!/usr/bin/env -S bats"],
    ["#!/bin/mksh\n", "mksh", "#!/bin/mksh"],
    ["#!/bin/sh\n# shellcheck shell=bash\n", "bash", "shellcheck shell=bash"],
    ["echo hi", "bash", null],
  ])("%j", (text, dialect, source) => {
    expect(detectShellDialect(text)).toEqual({ dialect, source });
  });

  it("describes the dialect in use", () => {
    expect(dialectInUse("echo", "auto").description).toBe("Bash (no shebang)");
    expect(dialectInUse("#!/bin/sh\n", "auto").description).toBe("POSIX sh (from #!/bin/sh)");
    expect(dialectInUse("#!/bin/sh\n", "zsh")).toEqual({ dialect: "zsh", description: "Zsh" });
  });
});

describe("formatEnvFile", () => {
  it.each([
    ["blanks around a value, and a comment", "KEY=  value  # note", "KEY=value # note"],
    ["a # glued to the value", "COLOR=#1e90ff\nURL=http://x/a#frag", "COLOR=#1e90ff\nURL=http://x/a#frag"],
    ["a # inside single quotes", "G='Hello # not a comment'", "G='Hello # not a comment'"],
    ["a # inside double quotes", 'G="a # b" # real', 'G="a # b" # real'],
    ["lines without = dropped", "A=1\njunk line\nB=2", "A=1\nB=2"],
    ["a new group at a comment after variables", "# one\nA=1\n# two\nB=2", "# one\nA=1\n\n# two\nB=2"],
    ["a blank line kept between a comment and its variables", "# head\n\nA=1", "# head\n\nA=1"],
  ])("%s", (_name, input, expected) => {
    expect(formatEnvFile(input)).toBe(expected);
  });

  it("keeps multi-line quoted values whole, and the variable after them on its own line", () => {
    const out = formatEnvFile(sample("Multiline Values"));
    expect(out).toContain('PRIVATE_KEY="-----BEGIN PRIVATE KEY-----\nTHIS-IS-A-PLACEHOLDER-NOT-A-REAL-KEY\n-----END PRIVATE KEY-----"\nNEXT_VAR=value');
    expect(out).toContain("CERT_NOTE='first line\nsecond line'");
  });

  it("does not let a # in a multi-line value start a group", () => {
    expect(formatEnvFile('A="x\n# inside\ny"\nB=1')).toBe('A="x\n# inside\ny"\nB=1');
  });
});

describe("formatProperties", () => {
  it("keeps a first-line key at the top, and sections in order", () => {
    expect(formatProperties("top=1\n# Server\nserver.port = 8080\n\n# Empty section\n")).toBe("top=1\n\n# Server\nserver.port=8080");
  });

  it.each([
    ["a colon separator", "a=1\nb: 2", "a=1\n\n" + UNIDENTIFIED_HEADING + "\n# b 2"],
    ["a blank separator", "a=1\nb 2", "a=1\n\n" + UNIDENTIFIED_HEADING + "\n# b 2"],
    ["an escaped key", "a\\ b=2", UNIDENTIFIED_HEADING + "\n# a b 2"],
    ["a continued value", "a=one \\\n  two", UNIDENTIFIED_HEADING + "\n# a one two"],
  ])("lists %s at the end under the error heading", (_name, input, expected) => {
    expect(formatProperties(input)).toBe(expected);
  });

  it("treats # and ! as comments only at the start of a line", () => {
    expect(formatProperties("color=#fff\nmsg=hi! there # not a comment\n! Bang\nx=1")).toBe("color=#fff\nmsg=hi! there # not a comment\n\n! Bang\nx=1");
  });

  it("keeps the entries of a heading that repeats", () => {
    expect(formatProperties("# Db\na=1\n# Db\nb=2")).toBe("# Db\na=1\n\n# Db\nb=2");
  });
});

describe("Dockerfiles", () => {
  it("upper-cases instruction keywords, keeps comments, continuations and heredocs, collapses blank lines", () => {
    const input = 'from alpine  \r\n# run this\n\n\n\nrun echo a && \\\n  run-parts x\nrun <<EOF\nfrom inside\nEOF\ncmd ["sh"]';
    expect(tidyDockerfile(input)).toBe('FROM alpine\n# run this\n\nRUN echo a && \\\n  run-parts x\nRUN <<EOF\nfrom inside\nEOF\nCMD ["sh"]\n');
  });

  it("counts shell-form RUN instructions only", async () => {
    const text = 'FROM a\nRUN echo one\nRUN ["echo", "exec"]\nRUN <<EOF\necho heredoc\nEOF\nRUN --mount=type=cache,target=/x echo two';
    expect(await checkDockerRunInstructions(text, (t, d) => processor.parse(t, d))).toBe(2);
  });

  it("reports a RUN error at the instruction's line", async () => {
    const failure = await checkDockerRunInstructions("FROM a\n\nrun if true; then echo x", (t, d) => processor.parse(t, d)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ShellSyntaxError);
    expect((failure as ShellSyntaxError).message).toMatch(/^RUN: /);
    expect((failure as ShellSyntaxError).line).toBe(3);
    expect((failure as ShellSyntaxError).column).toBe(5);
  });

  it("notes the RUN instructions checked", async () => {
    const result = await runShellFormatter(sample("Simple Dockerfile"), "dockerfile", "auto", DEFAULT_PRINT_OPTIONS, async () => processor);
    expect(result.note).toBe("1 RUN instruction valid");
    expect(result.output).toMatch(/^FROM node:18-alpine\nWORKDIR \/app\n/);
  });
});

describe("shell scripts", () => {
  it("rejects an array under the detected POSIX dialect and accepts it as Bash", async () => {
    const text = sample("Bashisms in #!/bin/sh");
    const posix = await runShellFormatter(text, "bash", "auto", DEFAULT_PRINT_OPTIONS, async () => processor).catch((e: unknown) => e);
    expect(posix).toBeInstanceOf(ShellSyntaxError);
    expect((posix as ShellSyntaxError).line).toBe(3);
    const bash = await runShellFormatter(text, "bash", "bash", DEFAULT_PRINT_OPTIONS, async () => processor);
    expect(bash.note).toBe("Valid Bash");
  });

  it("indents with tabs for indent 0", async () => {
    const out = await processor.print("f() {\nif true; then echo a; fi\n}", "bash", { ...DEFAULT_PRINT_OPTIONS, indent: 0 });
    expect(out).toBe("f() {\n\tif true; then echo a; fi\n}\n");
  });

  it.each(SHELL_SAMPLES.filter((s) => s.badge === "Syntax errors").map((s) => s.name))("the %s sample fails with a position", async (name) => {
    const text = sample(name);
    const failure = await runShellFormatter(text, detectShellKind(text), "auto", DEFAULT_PRINT_OPTIONS, async () => processor).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ShellSyntaxError);
  });
});

describe("samples", () => {
  it("hold no key material: every PEM block body is plain placeholder text, not base64", () => {
    for (const s of SHELL_SAMPLES) {
      for (const [, body] of s.content.matchAll(/-----BEGIN [A-Z ]+-----\n([\s\S]*?)\n-----END/g)) {
        expect(body, s.name).not.toMatch(/^[A-Za-z0-9+/=\s]+$/);
      }
    }
  });
});

describe("save offers", () => {
  const at = new Date(2026, 9, 24, 9, 41, 7);
  it.each([
    ["bash", "script-20261024-094107.sh", ["sh", "bash", "zsh"]],
    ["dockerfile", "Dockerfile", ["*"]],
    ["env", ".env", ["env", "*"]],
    ["properties", "application.properties", ["properties"]],
  ] as const)("%s proposes %s", (kind, name, extensions) => {
    const { defaultName, filter } = saveDialogOptions(SHELL_SAVE[kind], at);
    expect(defaultName).toBe(name);
    expect(filter.extensions).toEqual(extensions);
    expect(SHELL_SAVE[kind].title).toBe(`Save as ${kind === "bash" ? "script.sh" : name}`);
  });
});
