// Cuts a shell command into coloured pieces for the commands pane and the
// kubectl cheat sheet.

export type ShellPieceKind = "blank" | "operator" | "placeholder" | "string" | "emphasis" | "template" | "command" | "subcommand" | "first" | "flag" | "word";

export interface ShellPiece {
  text: string;
  kind: ShellPieceKind;
}

export const PLACEHOLDERS = ["<namespace>", "<pod>", "<deployment>", "<service>", "<container>", "<node>", "<context>"];

const OPERATORS = ["||", "&&", "|", ";"];
const TOOL = /(^|\/)(kubectl|fennowick)(\.exe)?$/;

function placeholderAt(command: string, i: number): string | undefined {
  return command[i] === "<" ? PLACEHOLDERS.find((p) => command.startsWith(p, i)) : undefined;
}

function operatorAt(command: string, i: number): string | undefined {
  return OPERATORS.find((op) => command.startsWith(op, i));
}

/** `{{…}}` parts of a text marked, the rest in `kind`; inside strings also the tool names. */
function marked(text: string, kind: ShellPieceKind, tools: boolean): ShellPiece[] {
  const pattern = tools ? /\{\{[^{}\n]*\}\}|\b(?:kubectl|fennowick)\b/g : /\{\{[^{}\n]*\}\}/g;
  const out: ShellPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(pattern)) {
    if (m.index > last) out.push({ text: text.slice(last, m.index), kind });
    out.push({ text: m[0], kind: m[0].startsWith("{{") ? "template" : "emphasis" });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last), kind });
  return out;
}

export function highlightShell(command: string): ShellPiece[] {
  const pieces: ShellPiece[] = [];
  // Where the current command stands: its first word next, its subcommands next, or plain words.
  let atStart = true;
  let subcommands = 0;
  let i = 0;
  while (i < command.length) {
    const c = command[i]!;
    if (c === " " || c === "\t" || c === "\n" || (c === "\\" && command[i + 1] === "\n")) {
      let j = i;
      while (j < command.length && (command[j] === " " || command[j] === "\t" || command[j] === "\n" || (command[j] === "\\" && command[j + 1] === "\n")))
        j += command[j] === "\\" ? 2 : 1;
      pieces.push({ text: command.slice(i, j), kind: "blank" });
      i = j;
      continue;
    }
    if (c === "'" || c === '"') {
      let j = i + 1;
      while (j < command.length && command[j] !== c) j += c === '"' && command[j] === "\\" ? 2 : 1;
      const end = Math.min(j + 1, command.length);
      pieces.push(...marked(command.slice(i, end), "string", true));
      i = end;
      atStart = false;
      continue;
    }
    const op = operatorAt(command, i);
    if (op) {
      pieces.push({ text: op, kind: "operator" });
      i += op.length;
      atStart = true;
      subcommands = 0;
      continue;
    }
    const placeholder = placeholderAt(command, i);
    if (placeholder) {
      pieces.push({ text: placeholder, kind: "placeholder" });
      i += placeholder.length;
      atStart = false;
      continue;
    }
    let j = i;
    while (j < command.length && !/[\s'"]/.test(command[j]!) && !operatorAt(command, j) && !placeholderAt(command, j)) j++;
    const word = command.slice(i, j);
    const wholeWord = j >= command.length || /\s/.test(command[j]!) || !!operatorAt(command, j);
    if (atStart) {
      if (wholeWord && (TOOL.test(word) || word === "k")) {
        pieces.push({ text: word, kind: "command" });
        subcommands = /fennowick(\.exe)?$/.test(word) ? 2 : 1;
      } else pieces.push({ text: word, kind: "first" });
      atStart = false;
    } else if (word.startsWith("-")) {
      const eq = word.indexOf("=");
      if (eq === -1) pieces.push({ text: word, kind: "flag" });
      else pieces.push({ text: word.slice(0, eq + 1), kind: "flag" }, ...marked(word.slice(eq + 1), "word", false));
    } else if (subcommands > 0) {
      pieces.push({ text: word, kind: "subcommand" });
      subcommands--;
    } else pieces.push(...marked(word, "word", false));
    i = j;
  }
  return pieces;
}
