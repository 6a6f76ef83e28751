// Shell words for copyable kubectl commands: quoting, here-documents, line
// wrapping, and the word lists of command and argument fields.

const PLAIN_WORD = /^[A-Za-z0-9._/:=@%+,-]+$/;

/** The word as one shell word: unchanged when it needs no quoting, else in single quotes. */
export function shellQuote(word: string): string {
  if (PLAIN_WORD.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

/** `command <<'D'`, the text and the delimiter line; D is chosen so no line of the text ends it early. */
export function heredoc(command: string, text: string): string {
  const lines = new Set(text.split(/\r?\n|\r/).map((line) => line.trim()));
  let delimiter = "EOF";
  for (let n = 1; lines.has(delimiter); n++) delimiter = `EOF_${n}`;
  return `${command} <<'${delimiter}'\n${text.trimEnd()}\n${delimiter}`;
}

/** "k=v" pairs joined by commas. */
export function selectorText(map: Record<string, unknown> | null | undefined): string {
  if (!map) return "";
  return Object.entries(map)
    .map(([k, v]) => `${k}=${String(v)}`)
    .join(",");
}

/** Cuts a command into shell words: blanks separate, quoted stretches stay in their word. */
export function commandWords(command: string): string[] {
  const words: string[] = [];
  let word = "";
  let started = false;
  for (let i = 0; i < command.length; i++) {
    const c = command[i]!;
    if (c === " " || c === "\t") {
      if (started) words.push(word);
      word = "";
      started = false;
      continue;
    }
    started = true;
    if (c === "'" || c === '"') {
      let j = i + 1;
      while (j < command.length && command[j] !== c) {
        if (c === '"' && command[j] === "\\" && j + 1 < command.length) j++;
        j++;
      }
      word += command.slice(i, Math.min(j + 1, command.length));
      i = j;
      continue;
    }
    word += c;
  }
  if (started) words.push(word);
  return words;
}

const OPERATORS = new Set(["|", "||", "&&", ";"]);

/** Breaks a long one-line command before flags and pipes, with `\` continuations. */
export function wrapCommand(command: string, width: number): string {
  if (command.length <= width || command.includes("\n")) return command;
  const groups: { text: string; pipe: boolean }[] = [];
  for (const word of commandWords(command)) {
    const current = groups[groups.length - 1];
    if (!current || OPERATORS.has(word)) groups.push({ text: word, pipe: OPERATORS.has(word) });
    else if (word.startsWith("-") && !current.pipe) groups.push({ text: word, pipe: false });
    else current.text += ` ${word}`;
  }
  const lines: string[] = [];
  let line = "";
  groups.forEach((group, i) => {
    if (line !== "") {
      let run = 0;
      for (let j = i; j < groups.length && (j === i || !groups[j]!.pipe); j++) run += groups[j]!.text.length + 1;
      const overflow = line.length + 1 + group.text.length > width && line.length + run > width + 12;
      if (group.pipe || overflow) {
        lines.push(line);
        line = "";
      }
    }
    line = line === "" ? group.text : `${line} ${group.text}`;
  });
  if (line !== "") lines.push(line);
  return lines.join(" \\\n  ");
}

const LIST_PLAIN = /^[A-Za-z0-9_./:=@%+,-]+$/;

/** A list of words as one line: plain words as they are, others in double quotes. */
export function formatWordList(words: readonly unknown[]): string {
  return words
    .map((w) => {
      const s = typeof w === "string" ? w : String(w);
      return LIST_PLAIN.test(s) ? s : `"${s.replace(/["\\]/g, (c) => `\\${c}`)}"`;
    })
    .join(" ");
}

/** Splits a line into words like a shell: quotes group, a backslash takes the next character. */
export function splitWordList(text: string): string[] {
  const words: string[] = [];
  let word = "";
  let started = false;
  let quote: "'" | '"' | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quote) {
      if (c === quote) quote = null;
      else if (quote === '"' && c === "\\" && i + 1 < text.length) word += text[++i];
      else word += c;
      continue;
    }
    if (/\s/.test(c)) {
      if (started) words.push(word);
      word = "";
      started = false;
    } else if (c === "'" || c === '"') {
      quote = c;
      started = true;
    } else if (c === "\\" && i + 1 < text.length) {
      word += text[++i];
      started = true;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push(word);
  return words;
}
