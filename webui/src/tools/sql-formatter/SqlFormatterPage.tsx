// The SQL formatter page: SQL beautified in a chosen dialect.
import { useMemo } from "react";
import { MSSQL, MySQL, MariaSQL, PLSQL, PostgreSQL, SQLite, StandardSQL, sql, type SQLDialect } from "@codemirror/lang-sql";
import { FormatterFrame } from "../../formatters/frame/FormatterFrame";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { FmtSelect, OptionsPopover, StorageBadge, storedInputSize } from "../shared/fmt/fmtControls";
import { useFmtInput } from "../shared/fmt/fmtInput";
import { useLatestRun } from "../shared/fmt/fmtLatestRun";
import { SQL_SAMPLES } from "./samples";
import { dialectLabel, formatSql, SQL_DIALECTS, type SqlCase, type SqlDialect, type SqlIndent } from "./sql";

const TOOL = "sql-formatter";
const HIGHLIGHT: Record<SqlDialect, SQLDialect> = {
  sql: StandardSQL,
  postgresql: PostgreSQL,
  mysql: MySQL,
  mariadb: MariaSQL,
  tsql: MSSQL,
  sqlite: SQLite,
  plsql: PLSQL,
};
const CASES = [
  { value: "preserve" as const, label: "Preserve keywords" },
  { value: "upper" as const, label: "UPPERCASE keywords" },
  { value: "lower" as const, label: "lowercase keywords" },
];
const INDENTS = [
  { value: "2" as const, label: "2 spaces" },
  { value: "4" as const, label: "4 spaces" },
  { value: "0" as const, label: "Minified" },
];

export default function SqlFormatterPage(_props: ToolPageProps) {
  const [stored, setStored, , loaded] = usePersistentState("input", "", TOOL);
  const [dialect, setDialect] = usePersistentState<SqlDialect>("dialect", "sql", TOOL);
  const [indent, setIndent] = usePersistentState<SqlIndent>("indentSize", "2", TOOL);
  const [caseFormat, setCaseFormat] = usePersistentState<SqlCase>("caseFormat", "preserve", TOOL);
  const [wrap, setWrap] = usePersistentState("lineWrapping", true, TOOL);
  const [saveSize, setSaveSize] = usePersistentState<number | null>("lastSaveSize", null, TOOL);
  const { input, onInput, inputLimit, replace, overLimit, history } = useFmtInput(
    TOOL,
    { input: stored, setInput: setStored, loaded },
    { measure: "bytes", refuseOverLimit: true, handOverThroughHistory: false },
  );
  const language = useMemo(() => sql({ dialect: HIGHLIGHT[dialect] ?? StandardSQL }), [dialect]);
  const label = dialectLabel(dialect);

  const { outcome, pending } = useLatestRun(
    `${input}\u0000${dialect}\u0000${indent}\u0000${caseFormat}`,
    input === "" ? null : () => formatSql(input, dialect, indent, caseFormat),
    300,
  );
  const error = input !== "" && outcome && !outcome.ok ? (outcome.error instanceof Error ? outcome.error.message : String(outcome.error)) : null;
  const output = input !== "" && outcome?.ok ? outcome.value : "";

  return (
    <FormatterFrame
      tool={TOOL}
      inputTitle={
        <span className="inline-flex items-center gap-2">
          SQL <StorageBadge size={saveSize} />
        </span>
      }
      inputSelectors={<FmtSelect title="SQL dialect" label="SQL Dialect" value={dialect} onChange={setDialect} options={SQL_DIALECTS} />}
      input={input}
      onInput={(text) => {
        onInput(text);
        setSaveSize(storedInputSize(text));
      }}
      inputLimit={inputLimit}
      inputPlaceholder={`Enter ${label} query here...`}
      inputLanguage={language}
      inputMessages={overLimit && <span className="text-destructive-strong">Over the 10 MB limit</span>}
      replaceInput={async (text, historyLabel) => {
        await replace(text, historyLabel);
        if (text === "") setSaveSize(null);
      }}
      loadVersion={history.load}
      history={history.source}
      samples={SQL_SAMPLES[dialect] ?? SQL_SAMPLES.sql}
      openExtensions={["sql", "sqlite", "sqlite3", "db"]}
      outputOptions={
        <>
          <FmtSelect title="Keyword case" value={caseFormat} onChange={setCaseFormat} options={CASES} />
          <OptionsPopover changed={indent === "2" ? 0 : 1} onReset={() => setIndent("2")}>
            <FmtSelect title="Indent" label="Indent" value={indent} onChange={setIndent} options={INDENTS} />
          </OptionsPopover>
        </>
      }
      output={output}
      outputLanguage={language}
      outputError={error !== null ? { title: `Not valid ${label}`, message: error } : null}
      outputState={input === "" ? null : pending ? "Formatting…" : error !== null ? "Can't format" : outcome ? "Formatted" : null}
      lineWrapping={wrap}
      onLineWrapping={setWrap}
      save={{ name: TOOL, extension: "sql", filterName: "SQL Files", title: "Save as a .sql file" }}
    />
  );
}
