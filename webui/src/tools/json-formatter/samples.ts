import type { JsonDialect } from "../shared/json/jsonFormat";

export interface JsonSample {
  name: string;
  note: string;
  dialect: JsonDialect;
  content: string;
}

export const JSON_SAMPLES: readonly JsonSample[] = [
  {
    name: "Badly indented API response",
    note: "Format lines it up",
    dialect: "json",
    content: `{"order": {"id": "ord_7Q2K",
        "customer": {"name": "Ada Lovelace",   "email": "ada@example.com"},
  "items": [{"sku": "KB-01", "name": "Keyboard", "qty": 1, "price": 89.5},
      {"sku": "MS-02", "name": "Mouse","qty": 2, "price": 24.0}],
         "totals": {"subtotal": 137.5, "tax": 11.0, "total": 148.5},
 "shipping": {"method": "express", "address": {"city": "London", "postcode": "N1 9GU"}}}}`,
  },
  {
    name: "Broken JSON",
    note: "Autocorrect fixes quotes, commas, True/None",
    dialect: "json",
    content: `{
  // service record
  'name': 'billing-api',
  port: 8080
  "enabled": True,
  "owner": None,
  "tags": ["payments", "internal",],
}`,
  },
  {
    name: "tsconfig.json with comments",
    note: "JSONC: comments and trailing commas kept",
    dialect: "jsonc",
    content: `{
  // Compiler options for the web interface
  "compilerOptions": {
    "target": "ES2022", /* modern engines only */
    "module": "ESNext",
    "strict": true,
    "jsx": "react-jsx",
  },
  "include": ["src"],
}`,
  },
  {
    name: "JSON5 config",
    note: "Unquoted keys, hex, Infinity, multi-line strings",
    dialect: "json5",
    content: `{
  // feature flags
  features: {
    darkMode: true,
    betaBanner: false,
  },
  colour: 0xFF8800,
  maxUploads: Infinity,
  ratio: .75,
  motd: 'Welcome back, \\
have a nice day',
}`,
  },
  {
    name: "One-line webhook payload",
    note: "Pretty or Minified",
    dialect: "json",
    content: `{"id":"evt_1NqZ","type":"payment.succeeded","created":1767225600,"data":{"amount":4200,"currency":"eur","customer":"cus_81","metadata":{"order":"ord_7Q2K"}},"livemode":false}`,
  },
  {
    name: "Release manifest",
    note: "A Fennowick release, unevenly indented",
    dialect: "json",
    content: `{ "product": "Fennowick",
   "version": "0.8.1",
 "platforms": [ {"os": "linux", "arch": "x86_64", "file": "Fennowick-0.8.1.tar.gz"},
     {"os": "macos", "arch": "aarch64", "file": "Fennowick-0.8.1.dmg"} ],
      "highlights": ["JSON formatter worker", "TOON converter", "Token counter"] }`,
  },
  {
    name: "App settings with comments",
    note: "JSONC: block and line comments, trailing commas",
    dialect: "jsonc",
    content: `/* Editor settings */
{
  "editor.fontSize": 13, // points
  "editor.tabSize": 2,
  /* wrap long lines */
  "editor.wordWrap": "on",
  "files.exclude": {
    "**/node_modules": true,
  },
}`,
  },
  {
    name: "Service config (JSON5)",
    note: "Unquoted keys, single quotes, hex, Infinity, NaN",
    dialect: "json5",
    content: `{
  service: 'orders',
  env: 'production',
  listen: { host: '0.0.0.0', port: 0x1F90 },
  timeoutMs: Infinity,
  errorBudget: NaN,
  replicas: 3,
}`,
  },
];
