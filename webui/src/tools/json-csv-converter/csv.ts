// The small CSV of the JSON/CSV converter: commas, line feeds, a header row,
// fields quoted when they hold a comma, a double quote or a line break (LF or CR).

function csvField(text: string): string {
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function cellText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "string") return csvField(value);
  if (typeof value === "number" || typeof value === "boolean") return JSON.stringify(value) ?? "";
  // Objects and arrays go in as their JSON text.
  return csvField(JSON.stringify(value));
}

/** A JSON array of objects as CSV; the columns are the first element's keys. */
export function jsonToCsv(value: unknown): string {
  if (!Array.isArray(value) || value.length === 0) return "";
  const first: unknown = value[0];
  const columns = first !== null && typeof first === "object" && !Array.isArray(first) ? Object.keys(first) : [];
  const lines = [columns.map(csvField).join(",")];
  for (const element of value) {
    const row = element !== null && typeof element === "object" ? (element as Record<string, unknown>) : {};
    lines.push(columns.map((c) => cellText(Object.prototype.hasOwnProperty.call(row, c) ? row[c] : undefined)).join(","));
  }
  return lines.join("\n");
}

/** Records and fields of CSV text. */
export function parseCsv(text: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let i = 0;
  const n = text.length;
  const isBlank = (c: string) => c === " " || c === "\t" || c === "\r";
  for (;;) {
    while (i < n && isBlank(text[i]!)) i++;
    let field = "";
    if (text[i] === '"') {
      i++;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q === -1) {
          field += text.slice(i);
          i = n;
          break;
        }
        field += text.slice(i, q);
        if (text[q + 1] === '"') {
          field += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      // Anything between the closing quote and the separator is kept, trimmed.
      let rest = "";
      while (i < n && text[i] !== "," && text[i] !== "\n") rest += text[i++];
      field += rest.trim();
    } else {
      let raw = "";
      while (i < n && text[i] !== "," && text[i] !== "\n") raw += text[i++];
      field = raw.trim();
    }
    record.push(field);
    if (i >= n) {
      records.push(record);
      return records;
    }
    if (text[i] === "\n") {
      records.push(record);
      record = [];
    }
    i++;
  }
}

function cellValue(field: string): unknown {
  if (field === "true") return true;
  if (field === "false") return false;
  if (field.trim() !== "") {
    const n = Number(field);
    if (!Number.isNaN(n)) return n;
  }
  return field;
}

/** CSV with a header row as an array of objects. */
export function csvToJson(text: string): Record<string, unknown>[] {
  const trimmed = text.trim();
  if (trimmed === "") return [];
  const [header, ...rows] = parseCsv(trimmed);
  const columns = header!;
  return rows.map((fields) => {
    const obj: Record<string, unknown> = {};
    columns.forEach((column, index) => {
      if (index < fields.length) Object.defineProperty(obj, column, { value: cellValue(fields[index]!), enumerable: true, writable: true, configurable: true });
    });
    return obj;
  });
}
