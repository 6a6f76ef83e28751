// The tools of the interface and the sidebar entries that gather them. Fixed
// data: the shell builds its sidebar, grid and headers from these tables.
import { TOOL_ICONS, type ToolIconName } from "../common/icons";

export type ToolCategory = "devtools" | "webtools" | "kubernetes";

export interface ToolEntry {
  id: string;
  title: string;
  description: string;
  /** The name of its line icon (see ToolIcon and icons.ts). */
  icon: ToolIconName;
  category: ToolCategory;
}

export interface GroupTab {
  tool: string;
  label: string;
}

export interface ToolGroup {
  id: string;
  /** Only for groups of several tools. */
  title?: string;
  tabs: GroupTab[];
  /** Extra search words, one lower-case string. */
  aka?: string;
}

type Row = Omit<ToolEntry, "icon">;

const rows: Row[] = [
  {
    id: "random-generator",
    title: "Random Passwords",
    category: "devtools",
    description: "Secure passwords and passphrases from the system's cryptographic generator, with their exact strength; masked on screen, never saved",
  },
  {
    id: "daylight-saving-time",
    title: "World Clock & DST",
    category: "devtools",
    description: "Your local time and daylight saving dates, and any city's time on any date and hour",
  },
  {
    id: "year-calendar",
    title: "My Calendar",
    category: "devtools",
    description: "Year, month and week views of your calendars and the public holidays of any country; iCal import and export with history",
  },
  {
    id: "datetime-converter",
    title: "ISO Datetime/Unix time",
    category: "devtools",
    description: "Convert ISO 8601 (or ISO Datetime) and Unix timestamps between different date and time formats",
  },
  { id: "cidr-calculator", title: "IP CIDR Calculator", category: "devtools", description: "Calculate and analyze IP address ranges with CIDR notation" },
  { id: "ip-cidr-checker", title: "IP CIDR Checker", category: "devtools", description: "Check if an IP address belongs to specific CIDR blocks" },
  { id: "ip-location", title: "IP Location Lookup", category: "devtools", description: "Find geographical location and information for any IP address" },
  {
    id: "json-formatter",
    title: "JSON / JSON5 Formatter",
    category: "devtools",
    description: "Format, validate and autocorrect JSON and JSON5, query it with JSONPath, or list every path as Gron",
  },
  {
    id: "json-explorer",
    title: "DOVA Deraveziz Uzo",
    category: "devtools",
    description: "Click any value in a JSON file to see what it is, and mask personal data. Opens multi-GB files (tested at 5 GB) from disk or a URL",
  },
  {
    id: "jsonl-editor",
    title: "JSONL Editor",
    category: "devtools",
    description: "Browse, search and edit multi-GB newline-delimited JSON — lines are indexed once, then only the rows in view are read",
  },
  {
    id: "csv-editor",
    title: "CSV Editor",
    category: "devtools",
    description: "Browse, filter and edit multi-GB CSV or TSV — rows are indexed once, cells edit in place, and only the rows in view are read",
  },
  {
    id: "parquet-viewer",
    title: "Parquet Editor",
    category: "devtools",
    description:
      "Open a local or remote Parquet file, multi-GB included: rows, schema, statistics, edits and starred rows in Favorites — only the bytes in view are read",
  },
  { id: "xml-formatter", title: "XML Formatter", category: "devtools", description: "Format XML documents with customizable options" },
  { id: "yaml-formatter", title: "YAML Formatter", category: "devtools", description: "Format YAML documents with JSONPath query support" },
  { id: "json-yaml-converter", title: "JSON/YAML Converter", category: "devtools", description: "Convert between JSON and YAML formats with auto-detection" },
  {
    id: "json-toon-converter",
    title: "JSON/Toon Converter",
    category: "devtools",
    description: "Convert between JSON and Token-Oriented Object Notation (TOON) format",
  },
  { id: "json-csv-converter", title: "JSON/CSV Converter", category: "devtools", description: "Convert between JSON and CSV formats with array support" },
  { id: "sql-formatter", title: "SQL Formatter", category: "devtools", description: "Format SQL queries with customizable options" },
  {
    id: "shell-formatter",
    title: "Shell Formatter",
    category: "devtools",
    description: "Format and validate Bash scripts and Dockerfiles; tidy .env and .properties files",
  },
  { id: "html-formatter", title: "HTML Formatter", category: "devtools", description: "Format or minify HTML, with the CSS and JavaScript inside it" },
  { id: "css-formatter", title: "CSS Formatter", category: "devtools", description: "Format or minify CSS, SCSS and Less" },
  { id: "js-formatter", title: "JavaScript Formatter", category: "devtools", description: "Format or minify JavaScript and JSX" },
  {
    id: "markdown-viewer",
    title: "Markdown Editor",
    category: "devtools",
    description: "Write Markdown with a live preview, split or reading view, outline and PDF export; preview HTML pages",
  },
  {
    id: "base64-converter",
    title: "Base64 Text Converter",
    category: "devtools",
    description: "Encode/Decode Base64 for text and vice versa with automatic format detection",
  },
  {
    id: "base64-image-converter",
    title: "Base64 Image Converter",
    category: "webtools",
    description: "Convert images to Base64 and decode Base64 back to images with file upload support",
  },
  {
    id: "website-analyzer",
    title: "Web Header Analysis",
    category: "webtools",
    description: "Analyze websites for HTTP headers, SSL certificates, and TLS information",
  },
  {
    id: "web-certificate-check",
    title: "Web Certificate Check",
    category: "webtools",
    description: "Check and analyze SSL/TLS certificates from any website with detailed certificate information",
  },
  { id: "connectivity-check", title: "Server Port Check", category: "devtools", description: "Test TCP connectivity to remote hosts on specific ports" },
  {
    id: "process-ports",
    title: "Port Usage",
    category: "devtools",
    description: "Which ports are listening on this computer and what holds them: is port 3000 free, which process has 5432",
  },
  {
    id: "network-activity",
    title: "Network Activity",
    category: "devtools",
    description: "What this computer sends and to whom: upload and download speed, open connections by app, data per app and a log of new connections",
  },
  {
    id: "system-info",
    title: "System Info",
    category: "devtools",
    description: "This computer's OS, CPU and memory, how busy it is, and the processes using the most CPU or memory",
  },
  {
    id: "disk-usage",
    title: "Disk Usage",
    category: "devtools",
    description: "See what is filling a folder or disk as a treemap sized by real disk usage, on macOS, Windows, and Linux",
  },
  {
    id: "s3-compatible",
    title: "S3-compatible Explorer",
    category: "devtools",
    description:
      "S3-compatible file manager for AWS, R2, MinIO, B2, Wasabi, RustFS, etc. Preview text, JSON, images, PDF, video, Markdown, Word, tables and archives without downloading",
  },
  { id: "secrets", title: "K8s Secret", category: "kubernetes", description: "Build Kubernetes Secrets; values typed as text, stored as stringData or base64" },
  { id: "cronjob", title: "K8s CronJob", category: "kubernetes", description: "Build Kubernetes CronJobs: schedule with next runs, retries, containers" },
  { id: "configmap", title: "K8s ConfigMap", category: "kubernetes", description: "Build Kubernetes ConfigMaps from values or files" },
  {
    id: "deployment",
    title: "K8s Deployment",
    category: "kubernetes",
    description: "Build Kubernetes Deployments; form and YAML stay in sync, kubectl commands",
  },
  { id: "pod", title: "K8s Pod", category: "kubernetes", description: "Build Kubernetes Pods with containers, volumes and environment" },
  { id: "service", title: "K8s Service", category: "kubernetes", description: "Build Kubernetes Services: type, selector, ports" },
  { id: "ingress", title: "K8s Ingress", category: "kubernetes", description: "Build Kubernetes Ingresses: hosts, paths, TLS, annotations" },
  {
    id: "gateway-api",
    title: "K8s Gateway API",
    category: "kubernetes",
    description: "Build Gateway API resources: GatewayClass, Gateway, HTTPRoute, GRPCRoute, TLS/TCP/UDP routes, ReferenceGrant, BackendTLSPolicy",
  },
  { id: "kubectl-cheat-sheet", title: "kubectl Cheat Sheet", category: "kubernetes", description: "kubectl commands by task, with your names filled in" },
  { id: "cert-ppk-decoder", title: "X.509 Decoder", category: "devtools", description: "Decode X.509/X509 certificates from PEM format or fetch from URLs" },
  {
    id: "jks-pkcs12-decoder",
    title: "JKS/PKCS#12 Decoder",
    category: "devtools",
    description: "Decode Java KeyStore (JKS) and PKCS#12 (.p12/.pfx) keystore files",
  },
  { id: "cron-parser", title: "Cron Parser", category: "devtools", description: "Parse Unix, Quartz, and Amazon EventBridge cron expressions" },
  {
    id: "token-counter",
    title: "AI Token Counter",
    category: "devtools",
    description: "Count tokens for AI models with real-time analysis and token ID visualization",
  },
  { id: "smtp-test", title: "SMTP Check & Send", category: "devtools", description: "Validate SMTP connections and send real emails with authentication" },
  {
    id: "tailwind-colors",
    title: "Tailwind Colors",
    category: "webtools",
    description: "Browse Tailwind CSS color palette with HEX, RGB, HSL, OKLCH values and CSS classes",
  },
  {
    id: "tailwind-gradients",
    title: "Tailwind Gradients",
    category: "webtools",
    description: "Create and customize Tailwind CSS gradients with predefined styles and custom builder",
  },
  {
    id: "tailwind-css-common",
    title: "CSS Reference",
    category: "webtools",
    description:
      "Interactive layout playgrounds (Flex, Grid, Position, Spacing, Sizing, Typography, Display) with everyday examples, copied as Tailwind classes, CSS or HTML",
  },
  { id: "jwt-debugger", title: "JWT Decode", category: "webtools", description: "Decode and validate JWT tokens with header, payload, and signature analysis" },
  {
    id: "jwt-encoder",
    title: "JWT Encode",
    category: "webtools",
    description: "Build and sign JWT tokens: HMAC, RSA and ECDSA, with iat and exp from a date picker",
  },
  { id: "og-checker", title: "Open Graph (OG) Checker", category: "webtools", description: "Check and preview Open Graph (OG) meta tags for websites" },
  {
    id: "my-notes",
    title: "Da Zadoz",
    category: "devtools",
    description:
      "Notes, code snippets, Mermaid diagrams and Excalidraw drawings as files in ~/Documents/Fennowick, in folders: live Markdown, search, #tags, [[links]] and history",
  },
  {
    id: "secret-vault",
    title: "My Secrets",
    category: "devtools",
    description:
      "Secrets kept encrypted in the app: refer to them as {{secret:/path#field}} in notes, API requests, terminals (fennowick secret) and AI clients, without showing the values",
  },
  {
    id: "text-diff",
    title: "Text/Code Diff",
    category: "devtools",
    description: "Compare two text or code inputs and see the differences (Chars, Words, Lines, Patch)",
  },
  {
    id: "text-dedup-sort",
    title: "Text Dedup/Sort",
    category: "devtools",
    description: "Sort, dedupe, filter and reformat lists of lines or delimited values, with an optional diff of the changes",
  },
  {
    id: "mcp-server",
    title: "MCP Server",
    category: "devtools",
    description: "Let Claude, Codex, Cursor and other AI clients use Fennowick, and approve what they and your terminal do",
  },
  {
    id: "sql-workbench",
    title: "SQL Analytics",
    category: "devtools",
    description: "SQL over CSV, Parquet, JSON, Excel and database files or URLs: join, profile, and export or convert the result. Powered by DuckDB",
  },
  {
    id: "api-client",
    title: "API Client",
    category: "devtools",
    description:
      "Send HTTP and REST API requests saved as .http files, with encrypted environments, Postman and cURL import, code export and live streaming (SSE) responses",
  },
  {
    id: "regex-tester",
    title: "Regex Tester",
    category: "devtools",
    description: "Test JavaScript regular expressions with highlighted matches, capture groups and a replace preview",
  },
  {
    id: "hash-generator",
    title: "Hash & HMAC",
    category: "devtools",
    description: "MD5, SHA-1, SHA-256/384/512 and CRC32 of text or multi-GB files, HMAC, and checksum verification",
  },
  {
    id: "url-tool",
    title: "URL Encode/Parse",
    category: "devtools",
    description: "Percent-encode and decode text, and take a URL apart with an editable query string",
  },
  {
    id: "id-generator",
    title: "UUID / ULID / NanoID",
    category: "devtools",
    description: "Generate UUID v4 and v7, ULID and NanoID in bulk, and read the version and timestamp inside one",
  },
  { id: "qr-code", title: "QR Code", category: "devtools", description: "Turn text, URLs or Wi-Fi credentials into a QR code and save it as PNG or SVG" },
  {
    id: "number-base-converter",
    title: "Number Base Converter",
    category: "devtools",
    description: "Binary, octal, decimal, hex and any base to 36, exact for big numbers, with two's complement views",
  },
  { id: "hex-ascii", title: "Hex ↔ Text", category: "devtools", description: "Hex bytes to text and back (UTF-8 or ASCII), with a hex dump of every byte" },
  {
    id: "color-converter",
    title: "Color Picker",
    category: "devtools",
    description: "Convert between HEX, RGB, HSL, HWB, OKLCH, OKLab and CMYK, and check WCAG contrast",
  },
  {
    id: "string-utilities",
    title: "String Utilities",
    category: "devtools",
    description: "camelCase, snake_case and 10 more cases, HTML/JSON/Unicode escaping, slugs and character counts",
  },
  {
    id: "totp-generator",
    title: "TOTP Codes",
    category: "devtools",
    description: "2FA codes from a secret or otpauth:// URI, for test and staging accounts, saved encrypted",
  },
  { id: "qr-reader", title: "QR Code Reader", category: "devtools", description: "Read the QR code in an image or a screenshot; a 2FA setup opens in TOTP" },
  { id: "lorem-ipsum", title: "Lorem Ipsum", category: "devtools", description: "Placeholder paragraphs, sentences or words, as plain text, HTML or Markdown" },
  {
    id: "grok-tester",
    title: "Grok Patterns",
    category: "devtools",
    description: "Build Logstash / Elasticsearch grok patterns against log lines and see the fields",
  },
];

/** All tools in catalogue order. */
export const TOOLS: readonly ToolEntry[] = rows.map((r) => ({ ...r, icon: TOOL_ICONS[r.id] ?? "Box" }));

const toolsById = new Map(TOOLS.map((t) => [t.id, t]));

export const ToolCatalogue = {
  all: TOOLS,
  get(id: string): ToolEntry | undefined {
    return toolsById.get(id);
  },
};

function one(tool: string): ToolGroup {
  return { id: tool, tabs: [{ tool, label: "" }] };
}

function tabs(spec: string): GroupTab[] {
  return spec.split(";").map((part) => {
    const [tool, label] = part.split("=") as [string, string];
    return { tool: tool.trim(), label: label.trim() };
  });
}

const multi: Record<string, ToolGroup> = {
  "calendar-clock": {
    id: "calendar-clock",
    title: "Calendar & Clock",
    tabs: tabs("year-calendar=Calendar; daylight-saving-time=World Clock & DST"),
    aka: "my calendar world clock time zones",
  },
  "code-formatter": {
    id: "code-formatter",
    title: "Code Formatter",
    tabs: tabs(
      "xml-formatter=XML; sql-formatter=SQL; yaml-formatter=YAML; shell-formatter=Shell; html-formatter=HTML; css-formatter=CSS; js-formatter=JS; json-yaml-converter=JSON↔YAML; json-csv-converter=JSON↔CSV; json-toon-converter=JSON↔TOON",
    ),
  },
  "kubernetes-yaml": {
    id: "kubernetes-yaml",
    title: "Kubernetes YAML",
    tabs: tabs(
      "secrets=Secret; configmap=ConfigMap; cronjob=CronJob; service=Service; deployment=Deployment; pod=Pod; ingress=Ingress; gateway-api=Gateway API; kubectl-cheat-sheet=kubectl",
    ),
  },
  "web-inspector": {
    id: "web-inspector",
    title: "Web Inspector",
    tabs: tabs(
      "website-analyzer=Headers; web-certificate-check=Certificate; url-tool=URL; og-checker=Open Graph; jwt-debugger=JWT Decode; jwt-encoder=JWT Encode",
    ),
  },
  "ip-utilities": {
    id: "ip-utilities",
    title: "IP Utilities",
    tabs: tabs("ip-location=IP Location; cidr-calculator=CIDR Calculator; ip-cidr-checker=CIDR Checker"),
  },
  base64: {
    id: "base64",
    title: "Base64 Utilities",
    tabs: tabs("base64-converter=Base64 Text; base64-image-converter=Base64 Image"),
  },
  tailwind: {
    id: "tailwind",
    title: "Tailwind Helper",
    tabs: tabs("tailwind-colors=Colors; tailwind-gradients=Gradients; tailwind-css-common=CSS Reference"),
  },
  "certs-keys": {
    id: "certs-keys",
    title: "Crypto & Encoding",
    tabs: tabs(
      "cert-ppk-decoder=X.509; jks-pkcs12-decoder=JKS/PKCS#12; hash-generator=Hash & HMAC; id-generator=UUID/ULID/NanoID; number-base-converter=Number Base; hex-ascii=Hex ↔ Text",
    ),
  },
  string: {
    id: "string",
    title: "String Utilities",
    tabs: tabs("regex-tester=Regex; grok-tester=Grok; string-utilities=Case/Escape; lorem-ipsum=Lorem ipsum"),
  },
  qr: { id: "qr", title: "QR Code", tabs: tabs("qr-code=Generate; qr-reader=Read; totp-generator=TOTP") },
  system: {
    id: "system",
    title: "My Computer",
    tabs: tabs("disk-usage=Disk Usage; process-ports=Port Usage; system-info=System Info; network-activity=Network Activity"),
    aka: "system monitor",
  },
};

const group = (id: string): ToolGroup => multi[id] ?? one(id);

/** The four sections of sidebar entries: fixed top, two scrolling ones, fixed bottom. */
export const GROUP_SECTIONS: readonly (readonly ToolGroup[])[] = [
  ["my-notes", "secret-vault", "calendar-clock"],
  [
    "api-client",
    "s3-compatible",
    "json-formatter",
    "json-explorer",
    "code-formatter",
    "jsonl-editor",
    "csv-editor",
    "parquet-viewer",
    "sql-workbench",
    "kubernetes-yaml",
  ],
  [
    "random-generator",
    "web-inspector",
    "markdown-viewer",
    "ip-utilities",
    "base64",
    "color-converter",
    "tailwind",
    "certs-keys",
    "string",
    "text-diff",
    "text-dedup-sort",
    "qr",
    "cron-parser",
    "datetime-converter",
    "smtp-test",
  ],
  ["mcp-server", "system"],
].map((section) => section.map(group));

export const GROUPS: readonly ToolGroup[] = GROUP_SECTIONS.flat();

/** Entries that always show and cannot be pinned. */
export const FIXED_TOP: readonly ToolGroup[] = GROUP_SECTIONS[0]!;
export const FIXED_BOTTOM: readonly ToolGroup[] = GROUP_SECTIONS[3]!;
export const FIXED_IDS: ReadonlySet<string> = new Set([...FIXED_TOP, ...FIXED_BOTTOM].map((g) => g.id));

export const CARD_SUBTITLES: Readonly<Record<string, string>> = {
  "my-notes": "Markdown notes, diagrams, drawings",
  "secret-vault": "Encrypted secrets for notes and APIs",
  "calendar-clock": "Calendars, holidays, world clock, DST",
  "api-client": "HTTP requests saved as .http files",
  "s3-compatible": "AWS S3, R2, MinIO and more",
  "json-formatter": "Format, validate and query JSON",
  "json-explorer": "Inspect JSON files",
  "code-formatter": "XML, SQL, YAML, Shell, HTML, CSS, JS",
  "jsonl-editor": "Browse and edit large JSONL",
  "csv-editor": "Browse and edit large CSV or TSV",
  "parquet-viewer": "Rows, schema and stats of Parquet",
  "sql-workbench": "SQL over data files, with DuckDB",
  "kubernetes-yaml": "Build K8s manifests; kubectl",
  "random-generator": "Passwords and passphrases",
  "web-inspector": "Headers, certificates, URL, JWT",
  "markdown-viewer": "Markdown with a live preview",
  "ip-utilities": "IP location and CIDR ranges",
  base64: "Encode and decode text or images",
  "color-converter": "HEX, RGB, HSL, OKLCH and contrast",
  tailwind: "Colors, gradients, CSS reference",
  "certs-keys": "Certificates, hashes, IDs, bases",
  string: "Case, escaping, regex, grok, lorem",
  "text-diff": "Compare two texts or code",
  "text-dedup-sort": "Sort, dedupe and filter lines",
  qr: "Make and read QR codes; TOTP",
  "cron-parser": "Unix, Quartz and EventBridge cron",
  "datetime-converter": "ISO 8601 and Unix timestamps",
  "smtp-test": "Test SMTP and send email",
  "mcp-server": "Let AI clients use Fennowick",
  system: "Disk, ports, network, system info",
};

/** The eight groups drawn with an icon of their own rather than their first tool's. */
export const GROUP_ICONS: Readonly<Record<string, ToolIconName>> = {
  "code-formatter": "CodeXml",
  "kubernetes-yaml": "Ship",
  "web-inspector": "Globe",
  "ip-utilities": "Network",
  tailwind: "Wind",
  "certs-keys": "KeyRound",
  string: "TextCursorInput",
  system: "Monitor",
};

export const DEFAULT_PINS: readonly string[] = ["json-formatter", "api-client", "s3-compatible"];

/** Ids a stored pin list may still hold, and what they stand for now. */
export const FORMER_IDS: Readonly<Record<string, string>> = {
  "excalidraw-whiteboard": "my-notes",
  "my-favorites": "parquet-viewer",
};

const groupsById = new Map(GROUPS.map((g) => [g.id, g]));
const groupOfTool = new Map(GROUPS.flatMap((g) => g.tabs.map((t) => [t.tool, g] as const)));

export function getGroup(id: string): ToolGroup | undefined {
  return groupsById.get(id);
}

export function groupOf(tool: string): ToolGroup | undefined {
  return groupOfTool.get(tool);
}

export function hasTabs(group: ToolGroup): boolean {
  return group.tabs.length > 1;
}

export function groupTitle(group: ToolGroup): string {
  return group.title ?? ToolCatalogue.get(group.tabs[0]?.tool ?? "")?.title ?? group.id;
}

export function groupIcon(group: ToolGroup): ToolIconName {
  return GROUP_ICONS[group.id] ?? ToolCatalogue.get(group.tabs[0]?.tool ?? "")?.icon ?? "Box";
}

/** The label and icon under which the rest of the interface names a tool. */
export function describeTool(tool: string): { label: string; icon: ToolIconName } {
  const group = groupOf(tool);
  const entry = ToolCatalogue.get(tool);
  if (group && hasTabs(group)) {
    const tab = group.tabs.find((t) => t.tool === tool);
    return { label: `${groupTitle(group)} › ${tab?.label || tool}`, icon: groupIcon(group) };
  }
  return { label: entry?.title ?? tool, icon: group ? groupIcon(group) : (entry?.icon ?? "Box") };
}

/** The subtitle of a group's card in the grid of all tools. */
export function cardSubtitle(group: ToolGroup): string {
  const own = CARD_SUBTITLES[group.id];
  if (own) return own;
  if (hasTabs(group)) return group.tabs.map((t) => t.label).join(" · ");
  return ToolCatalogue.get(group.tabs[0]?.tool ?? "")?.description ?? "";
}

/**
 * The search rule of the sidebar and the grid. `query` is already trimmed
 * and lower-cased. Null when the group does not match; otherwise the tools of
 * its matching tabs (empty for a one-tool group or a match on title/aka).
 */
export function matchGroup(group: ToolGroup, query: string): string[] | null {
  if (query === "") return [];
  const matching = hasTabs(group)
    ? group.tabs
        .filter((tab) => {
          const tool = ToolCatalogue.get(tab.tool);
          return (
            tab.label.toLowerCase().includes(query) ||
            (tool !== undefined && (tool.title.toLowerCase().includes(query) || tool.description.toLowerCase().includes(query)))
          );
        })
        .map((tab) => tab.tool)
    : [];
  const tool = hasTabs(group) ? undefined : ToolCatalogue.get(group.tabs[0]?.tool ?? "");
  const single = tool !== undefined && (tool.title.toLowerCase().includes(query) || tool.description.toLowerCase().includes(query));
  const matched = groupTitle(group).toLowerCase().includes(query) || (group.aka ?? "").includes(query) || matching.length > 0 || single;
  return matched ? matching : null;
}

/** Stored pins made into distinct group ids, former ids mapped, unknown ones dropped. */
export function normalizePins(ids: readonly unknown[]): string[] {
  const result: string[] = [];
  for (const raw of ids) {
    if (typeof raw !== "string") continue;
    const id = FORMER_IDS[raw] ?? raw;
    const group = getGroup(id) ?? groupOf(id);
    if (group && !result.includes(group.id)) result.push(group.id);
  }
  return result;
}

export const GROUP_TABS_KEY = "fennowick-group-tabs";

/** The map group id -> last tool, or an empty map when missing or unreadable. */
export function readGroupTabs(storage: Pick<Storage, "getItem"> | undefined = safeLocalStorage()): Record<string, string> {
  try {
    const text = storage?.getItem(GROUP_TABS_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {};
  } catch {
    return {};
  }
}

/**
 * The tab a group opens on: the remembered one while it is still a tab of the
 * group and has a page, else the first tab that has a page, else the first.
 * `hasPage` says which tools this build has a page for (all, when absent).
 */
export function pickGroupTab(group: ToolGroup, storage?: Pick<Storage, "getItem">, hasPage: (tool: string) => boolean = () => true): string {
  const remembered = readGroupTabs(storage ?? safeLocalStorage())[group.id];
  if (remembered && hasPage(remembered) && group.tabs.some((t) => t.tool === remembered)) return remembered;
  return (group.tabs.find((t) => hasPage(t.tool)) ?? group.tabs[0]!).tool;
}

export function safeLocalStorage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
