// The pages of the tools, by tool id. A tool without an entry here shows the
// grid of all tools when it is opened.
import type { ComponentType } from "react";
import type { ToolPageProps } from "../common/toolPage";
import { lazyToolPage } from "../tools/shared/page/lazyToolPage";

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
  "color-converter": lazyToolPage(() => import("../tools/color-converter/ColorConverterPage")),
  "qr-code": lazyToolPage(() => import("../tools/qr-code/QrCodePage")),
  "qr-reader": lazyToolPage(() => import("../tools/qr-reader/QrReaderPage")),
  "totp-generator": lazyToolPage(() => import("../tools/totp-generator/TotpGeneratorPage")),
  "jwt-debugger": lazyToolPage(() => import("../tools/jwt-debugger/JwtPage")),
  "jwt-encoder": lazyToolPage(() => import("../tools/jwt-debugger/JwtPage")),
  "cron-parser": lazyToolPage(() => import("../tools/cron-parser/CronParserPage")),
  "datetime-converter": lazyToolPage(() => import("../tools/datetime-converter/DatetimeConverterPage")),
  "daylight-saving-time": lazyToolPage(() => import("../tools/daylight-saving-time/DaylightSavingTimePage")),
  "random-generator": lazyToolPage(() => import("../tools/random-generator/RandomGeneratorPage")),
  "id-generator": lazyToolPage(() => import("../tools/id-generator/IdGeneratorPage")),
  "base64-converter": lazyToolPage(() => import("../tools/base64-converter/Base64ConverterPage")),
  "base64-image-converter": lazyToolPage(() => import("../tools/base64-image-converter/Base64ImageConverterPage")),
  "url-tool": lazyToolPage(() => import("../tools/url-tool/UrlToolPage")),
  "number-base-converter": lazyToolPage(() => import("../tools/number-base-converter/NumberBaseConverterPage")),
  "hex-ascii": lazyToolPage(() => import("../tools/hex-ascii/HexAsciiPage")),
  "string-utilities": lazyToolPage(() => import("../tools/string-utilities/StringUtilitiesPage")),
  "lorem-ipsum": lazyToolPage(() => import("../tools/lorem-ipsum/LoremIpsumPage")),
  secrets: lazyToolPage(() => import("../tools/secrets/SecretsPage")),
  configmap: lazyToolPage(() => import("../tools/configmap/ConfigMapPage")),
  deployment: lazyToolPage(() => import("../tools/deployment/DeploymentPage")),
  pod: lazyToolPage(() => import("../tools/pod/PodPage")),
  service: lazyToolPage(() => import("../tools/service/ServicePage")),
  ingress: lazyToolPage(() => import("../tools/ingress/IngressPage")),
  cronjob: lazyToolPage(() => import("../tools/cronjob/CronJobPage")),
  "gateway-api": lazyToolPage(() => import("../tools/gateway-api/GatewayApiPage")),
  "kubectl-cheat-sheet": lazyToolPage(() => import("../tools/kubectl-cheat-sheet/KubectlCheatSheetPage")),
  "cidr-calculator": lazyToolPage(() => import("../tools/cidr-calculator/CidrCalculatorPage")),
  "ip-cidr-checker": lazyToolPage(() => import("../tools/ip-cidr-checker/IpCidrCheckerPage")),
  "text-diff": lazyToolPage(() => import("../tools/text-diff/TextDiffPage")),
  "text-dedup-sort": lazyToolPage(() => import("../tools/text-dedup-sort/TextDedupSortPage")),
  "tailwind-colors": lazyToolPage(() => import("../tools/tailwind-colors/TailwindColorsPage")),
  "tailwind-gradients": lazyToolPage(() => import("../tools/tailwind-gradients/TailwindGradientsPage")),
  "tailwind-css-common": lazyToolPage(() => import("../tools/tailwind-css-common/TailwindCssCommonPage")),
  "og-checker": lazyToolPage(() => import("../tools/og-checker/OgCheckerPage")),
  "ip-location": lazyToolPage(() => import("../tools/ip-location/IpLocationPage")),
  "mcp-server": lazyToolPage(() => import("../tools/mcp-server/McpServerPage")),
};

/** Tool ids switched off in this build; the shell shows a notice in place of the page. */
export const DISABLED_TOOLS: readonly string[] = ["s3"];

/** Whether this build has a page for the tool. */
export function hasToolPage(tool: string): boolean {
  return TOOL_PAGES[tool] !== undefined;
}
