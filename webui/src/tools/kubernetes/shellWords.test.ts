import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { formatWordList, heredoc, shellQuote, splitWordList, wrapCommand } from "./shellWords";

/** What bash makes of a command line: the words printf receives, one per line. */
function bashWords(line: string): string[] {
  const out = execFileSync("bash", ["-c", `printf '%s\\0' ${line}`], { encoding: "utf8" });
  return out.split("\0").slice(0, -1);
}

const HOSTILE = [
  "plain-name",
  "",
  "two words",
  "$(touch /tmp/pwned)",
  "`id`",
  "it's",
  "'",
  "''\\''",
  '"double" and \\ backslash',
  "line one\nline two",
  "$HOME ${PATH} $1",
  "; rm -rf / #",
  "a|b&&c>d<e",
  "*?[glob]",
  "~user",
  "tab\there",
  "ünïcødé ✓",
];

describe("shellQuote", () => {
  it.each(HOSTILE)("bash reads %j back as exactly one word, unchanged", (word) => {
    expect(bashWords(shellQuote(word))).toEqual([word]);
  });

  it("leaves plain words alone and quotes the rest", () => {
    expect(shellQuote("app.kubernetes.io/name=web:80@x%y+z,w-1")).toBe("app.kubernetes.io/name=web:80@x%y+z,w-1");
    expect(shellQuote("my app")).toBe("'my app'");
    expect(shellQuote("it's")).toBe("'it'\\''s'");
    expect(shellQuote("")).toBe("''");
  });
});

describe("heredoc", () => {
  function feed(text: string): string {
    return execFileSync("bash", ["-c", heredoc("cat", text)], { encoding: "utf8" });
  }

  it("feeds the text through unchanged, without expansion", () => {
    const text = "a: $(id)\nb: `id`\nc: '$HOME'\nd: \"\\n\"\n";
    expect(feed(text)).toBe(text);
  });

  it("picks a delimiter no line of the text equals", () => {
    const text = "x: 1\nEOF\n  EOF_1  \ny: 2";
    const command = heredoc("cat", text);
    expect(command.split("\n")[0]).toBe("cat <<'EOF_2'");
    expect(command.endsWith("\nEOF_2")).toBe(true);
    expect(feed(text)).toBe(`${text}\n`);
  });

  it("trims trailing white space from the text", () => {
    expect(heredoc("kubectl apply -f -", "a: 1\n\n  ")).toBe("kubectl apply -f - <<'EOF'\na: 1\nEOF");
  });
});

describe("wrapCommand", () => {
  it("keeps short commands and commands with line breaks", () => {
    expect(wrapCommand("kubectl get pods", 60)).toBe("kubectl get pods");
    const multi = "cat <<'EOF'\n" + "x".repeat(100) + "\nEOF";
    expect(wrapCommand(multi, 60)).toBe(multi);
  });

  it("breaks before flags and before every pipe; bash still reads the same words", () => {
    const command =
      "kubectl get pods -n production --field-selector=status.phase!=Running --sort-by=.metadata.creationTimestamp -o custom-columns=NAME:.metadata.name,STATUS:.status.phase | grep -v Completed | awk '{print $1, \"x y\"}' | sort | uniq -c";
    const wrapped = wrapCommand(command, 72);
    const lines = wrapped.split("\n");
    expect(lines.length).toBeGreaterThan(3);
    for (const line of lines.slice(0, -1)) expect(line.endsWith(" \\")).toBe(true);
    for (const line of lines.slice(1)) expect(line.startsWith("  ")).toBe(true);
    expect(lines.filter((l) => l.trimStart().startsWith("|"))).toHaveLength(4);
    expect(bashWords(wrapped.replace(/[|]/g, "'|'"))).toEqual(bashWords(command.replace(/[|]/g, "'|'")));
  });

  it("keeps a quoted stretch with its word", () => {
    const command = `kubectl get pods -o jsonpath='{range .items[*]}{.metadata.name}{"\\t"}{.status.phase}{"\\n"}{end}' -n shop`;
    const wrapped = wrapCommand(command, 40);
    expect(wrapped).toContain(`-o jsonpath='{range .items[*]}{.metadata.name}{"\\t"}{.status.phase}{"\\n"}{end}'`);
  });
});

describe("word lists", () => {
  it.each([
    ["sh -c 'echo hi'", ["sh", "-c", "echo hi"]],
    ['echo "a \\"b\\"" c\\ d', ["echo", 'a "b"', "c d"]],
    ["x '' y", ["x", "", "y"]],
    ["  ", []],
  ])("splits %j like a shell", (text, words) => {
    expect(splitWordList(text)).toEqual(words);
  });

  it("shows words so they split back into the same list", () => {
    const words = ["sh", "-c", 'echo "$X" \\ done', "", "plain=1"];
    const shown = formatWordList(words);
    expect(shown).toBe('sh -c "echo \\"$X\\" \\\\ done" "" plain=1');
    expect(splitWordList(shown)).toEqual(words);
  });
});
