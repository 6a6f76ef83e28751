// The pages of the tools, by tool id. A tool without an entry here shows the
// grid of all tools when it is opened.
import type { ComponentType } from "react";
import { lazyPage } from "../tools/shared/fmtLazyPage";

export interface ToolPageProps {
  tool: string;
}

export const TOOL_PAGES: Partial<Record<string, ComponentType<ToolPageProps>>> = {
  "xml-formatter": lazyPage(() => import("../tools/xml-formatter/XmlFormatterPage")),
  "sql-formatter": lazyPage(() => import("../tools/sql-formatter/SqlFormatterPage")),
  "shell-formatter": lazyPage(() => import("../tools/shell-formatter/ShellFormatterPage")),
  "html-formatter": lazyPage(() => import("../tools/html-formatter/HtmlFormatterPage")),
  "css-formatter": lazyPage(() => import("../tools/css-formatter/CssFormatterPage")),
  "js-formatter": lazyPage(() => import("../tools/js-formatter/JsFormatterPage")),
  "regex-tester": lazyPage(() => import("../tools/regex-tester/RegexTesterPage")),
  "grok-tester": lazyPage(() => import("../tools/grok-tester/GrokTesterPage")),
};

/** Tool ids switched off in this build; the shell shows a notice in place of the page. */
export const DISABLED_TOOLS: readonly string[] = ["s3"];
