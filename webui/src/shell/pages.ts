// The pages of the tools, by tool id. A tool without an entry here shows the
// grid of all tools when it is opened.
import type { ComponentType } from "react";
import { lazyToolPage } from "../tools/shared/lazyToolPage";

export interface ToolPageProps {
  tool: string;
}

export const TOOL_PAGES: Partial<Record<string, ComponentType<ToolPageProps>>> = {
  "json-formatter": lazyToolPage(() => import("../tools/json-formatter/JsonFormatterPage")),
  "json-toon-converter": lazyToolPage(() => import("../tools/json-toon-converter/JsonToonConverterPage")),
  "yaml-formatter": lazyToolPage(() => import("../tools/yaml-formatter/YamlFormatterPage")),
  "json-yaml-converter": lazyToolPage(() => import("../tools/json-yaml-converter/JsonYamlConverterPage")),
  "json-csv-converter": lazyToolPage(() => import("../tools/json-csv-converter/JsonCsvConverterPage")),
  "token-counter": lazyToolPage(() => import("../tools/token-counter/TokenCounterPage")),
  "xml-formatter": lazyToolPage(() => import("../tools/xml-formatter/XmlFormatterPage")),
  "sql-formatter": lazyToolPage(() => import("../tools/sql-formatter/SqlFormatterPage")),
  "shell-formatter": lazyToolPage(() => import("../tools/shell-formatter/ShellFormatterPage")),
  "html-formatter": lazyToolPage(() => import("../tools/html-formatter/HtmlFormatterPage")),
  "css-formatter": lazyToolPage(() => import("../tools/css-formatter/CssFormatterPage")),
  "js-formatter": lazyToolPage(() => import("../tools/js-formatter/JsFormatterPage")),
  "regex-tester": lazyToolPage(() => import("../tools/regex-tester/RegexTesterPage")),
  "json-explorer": lazyToolPage(() => import("../tools/json-explorer/JsonExplorerPage")),
  "grok-tester": lazyToolPage(() => import("../tools/grok-tester/GrokTesterPage")),
};

/** Tool ids switched off in this build; the shell shows a notice in place of the page. */
export const DISABLED_TOOLS: readonly string[] = ["s3"];
