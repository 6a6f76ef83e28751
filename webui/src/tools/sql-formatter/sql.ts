// Lays out SQL with the code formatter's SQL plugin, in seven dialects.
export type SqlDialect = "sql" | "postgresql" | "mysql" | "mariadb" | "tsql" | "sqlite" | "plsql";
export type SqlIndent = "2" | "4" | "0";
export type SqlCase = "preserve" | "upper" | "lower";

export const SQL_DIALECTS: readonly { value: SqlDialect; label: string }[] = [
  { value: "sql", label: "Standard SQL" },
  { value: "postgresql", label: "PostgreSQL" },
  { value: "mysql", label: "MySQL" },
  { value: "mariadb", label: "MariaDB" },
  { value: "tsql", label: "T-SQL (Microsoft SQL)" },
  { value: "sqlite", label: "SQLite" },
  { value: "plsql", label: "PL/SQL (Oracle)" },
];

export const dialectLabel = (dialect: SqlDialect) => SQL_DIALECTS.find((d) => d.value === dialect)?.label ?? dialect;

let loading: Promise<[typeof import("prettier/standalone"), import("prettier").Plugin]> | null = null;

function formatter() {
  loading ??= Promise.all([import("prettier/standalone"), import("prettier-plugin-sql")]).then(
    ([prettier, plugin]) => [prettier, (plugin.default ?? plugin) as import("prettier").Plugin],
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

/**
 * The parser's message as a sentence: without the grammar listing it appends
 * ("Instead, I was expecting to see one of the following: …"), which runs to
 * hundreds of lines, and without the token object it dumps after a position.
 */
export function shortSqlError(message: string): string {
  const cut = message.indexOf("Instead, I was expecting");
  const short = (cut >= 0 ? message.slice(0, cut) : message).trim();
  const at = /^Parse error at token: (.*) at line (\d+) column (\d+)/.exec(short);
  if (!at) return short;
  const [, token, line, column] = at;
  return token === "«EOF»"
    ? `The statement ends before it is complete (line ${line}, column ${column}).`
    : `Unexpected “${token}” at line ${line}, column ${column}.`;
}

export async function formatSql(input: string, dialect: SqlDialect, indent: SqlIndent, keywordCase: SqlCase): Promise<string> {
  if (input.trim() === "") return "";
  const [prettier, plugin] = await formatter();
  try {
    return await prettier.format(input, {
      parser: "sql",
      plugins: [plugin],
      language: dialect,
      tabWidth: Number(indent),
      keywordCase,
      dataTypeCase: keywordCase,
      functionCase: keywordCase,
    } as Parameters<typeof prettier.format>[1]);
  } catch (error) {
    throw new Error(shortSqlError(error instanceof Error ? error.message : String(error)));
  }
}
