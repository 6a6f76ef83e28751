// Tables drawn with box-drawing characters (or ASCII "+", "-" and "|"), as
// terminals and database shells print them, turned into Markdown tables.

const BOX_VERTICAL = /[│┃║]/;
const BOX_BORDER = /^[\u2500-\u257F ]+$/;
const BOX_HORIZONTAL = /[─━═┄┅┈┉╌╍]/;
const ASCII_BORDER = /^\+(?:[-=:]+\+)+$/;

type Line = { kind: "border"; columns: number } | { kind: "row"; cells: string[] };

/** The number of columns a border spans: its runs of horizontal strokes. */
const runs = (line: string, stroke: RegExp) => line.split(stroke).filter((part) => part !== "").length;

function classify(raw: string): Line | null {
  const line = raw.trim();
  if (line.length < 2) return null;
  if (ASCII_BORDER.test(line)) return { kind: "border", columns: runs(line, /[^-=:]+/) };
  if (BOX_BORDER.test(line) && BOX_HORIZONTAL.test(line)) return { kind: "border", columns: runs(line.replace(/ /g, ""), /[^─━═┄┅┈┉╌╍]+/) };
  const first = line[0];
  const last = line[line.length - 1];
  if (first === "|" && last === "|")
    return {
      kind: "row",
      cells: line
        .slice(1, -1)
        .split("|")
        .map((c) => c.trim()),
    };
  if (BOX_VERTICAL.test(first) && BOX_VERTICAL.test(last)) {
    return {
      kind: "row",
      cells: line
        .slice(1, -1)
        .split(BOX_VERTICAL)
        .map((c) => c.trim()),
    };
  }
  return null;
}

const cell = (text: string) => text.replace(/\|/g, "\\|");
const markdownRow = (cells: readonly string[]) => `| ${cells.map(cell).join(" | ")} |`;

/** Joins the physical lines of one record cell by cell (wrapped cell text). */
function mergeLines(lines: readonly string[][]): string[] {
  return lines[0].map((_, i) =>
    lines
      .map((l) => l[i])
      .filter((t) => t !== "")
      .join(" "),
  );
}

/**
 * The Markdown table for one drawn block, or null when the block is not a
 * table: it must open and close with a border, and every row and border must
 * have the same number of columns.
 */
function tableOf(block: readonly Line[]): string[] | null {
  if (block.length < 3 || block[0].kind !== "border" || block[block.length - 1].kind !== "border") return null;
  const groups: string[][][] = [];
  let current: string[][] = [];
  for (const line of block.slice(1, -1)) {
    if (line.kind === "border") {
      if (current.length > 0) groups.push(current);
      current = [];
    } else current.push(line.cells);
  }
  if (current.length > 0) groups.push(current);
  const rows = groups.flat();
  if (rows.length === 0) return null;
  const width = rows[0].length;
  if (rows.some((r) => r.length !== width) || block.some((l) => l.kind === "border" && l.columns !== width)) return null;

  let header: string[];
  let body: string[][];
  if (groups.length === 1) {
    // No rule under the header: the first line is the header.
    [header, ...body] = groups[0];
  } else if (groups.length === 2) {
    // A rule under the header only: the header may be wrapped over lines.
    header = mergeLines(groups[0]);
    body = groups[1];
  } else {
    // A rule between every record: each record may be wrapped over lines.
    [header, ...body] = groups.map(mergeLines);
  }
  return [markdownRow(header), markdownRow(header.map(() => "---")), ...body.map(markdownRow)];
}

/**
 * The text with every drawn table replaced by a Markdown table with a blank
 * line around it, or null when the text holds no such table.
 */
export function boxTableToMarkdown(text: string): string | null {
  const newline = text.includes("\r\n") ? "\r\n" : "\n";
  const lines = text.split(/\r?\n/);
  const kinds = lines.map(classify);
  const out: string[] = [];
  let converted = false;
  const emit = (from: number, to: number) => {
    // One run of drawn lines from a border to a border; two tables printed
    // one under the other meet where a border follows a border.
    const table = tableOf(kinds.slice(from, to) as Line[]);
    if (!table) {
      out.push(...lines.slice(from, to));
      return;
    }
    if (out.length > 0 && out[out.length - 1].trim() !== "") out.push("");
    out.push(...table);
    if (to < lines.length && lines[to].trim() !== "") out.push("");
    converted = true;
  };
  let i = 0;
  while (i < lines.length) {
    if (kinds[i]?.kind !== "border") {
      out.push(lines[i]);
      i += 1;
      continue;
    }
    let j = i + 1;
    while (j < lines.length && kinds[j] && !(kinds[j - 1]?.kind === "border" && kinds[j]?.kind === "border" && j - 1 > i)) j += 1;
    // The run ends at its last border; drawn rows after it stay as they are.
    let end = j;
    while (end > i + 1 && kinds[end - 1]?.kind !== "border") end -= 1;
    emit(i, end);
    i = end;
  }
  return converted ? out.join(newline) : null;
}
