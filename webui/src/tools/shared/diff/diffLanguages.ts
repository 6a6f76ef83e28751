// Highlighting modes of the text diff's editors, in menu order.
import type { Extension } from "@codemirror/state";
import { StreamLanguage } from "@codemirror/language";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { sql } from "@codemirror/lang-sql";
import { xml } from "@codemirror/lang-xml";
import { yaml } from "@codemirror/lang-yaml";
import { python } from "@codemirror/legacy-modes/mode/python";
import { rust } from "@codemirror/legacy-modes/mode/rust";
import { java, csharp } from "@codemirror/legacy-modes/mode/clike";
import { ruby } from "@codemirror/legacy-modes/mode/ruby";
import { swift } from "@codemirror/legacy-modes/mode/swift";
import { go } from "@codemirror/legacy-modes/mode/go";
import { markdownStream } from "./diffMarkdown";

export const DIFF_LANGUAGES: readonly { value: string; label: string; mode: () => Extension }[] = [
  { value: "text", label: "Plain Text", mode: () => [] },
  { value: "json", label: "JSON", mode: () => json() },
  { value: "javascript", label: "JavaScript", mode: () => javascript({ jsx: true, typescript: true }) },
  { value: "html", label: "HTML", mode: () => html() },
  { value: "css", label: "CSS", mode: () => css() },
  { value: "sql", label: "SQL", mode: () => sql() },
  { value: "xml", label: "XML", mode: () => xml() },
  { value: "yaml", label: "YAML", mode: () => yaml() },
  { value: "markdown", label: "Markdown", mode: () => StreamLanguage.define(markdownStream) },
  { value: "python", label: "Python", mode: () => StreamLanguage.define(python) },
  { value: "rust", label: "Rust", mode: () => StreamLanguage.define(rust) },
  { value: "java", label: "Java", mode: () => StreamLanguage.define(java) },
  { value: "csharp", label: "C#", mode: () => StreamLanguage.define(csharp) },
  { value: "ruby", label: "Ruby", mode: () => StreamLanguage.define(ruby) },
  { value: "swift", label: "Swift", mode: () => StreamLanguage.define(swift) },
  { value: "go", label: "Go", mode: () => StreamLanguage.define(go) },
];

export function readLanguage(value: unknown): string {
  return DIFF_LANGUAGES.some((l) => l.value === value) ? (value as string) : "text";
}
