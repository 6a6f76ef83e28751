// The official MCP TypeScript SDK client against a server with every group
// switched on: every published input schema is a valid draft 2020-12 schema,
// and the data, notes, calendar and network tools answer real calls, with
// escapes from the shared folder refused in the tools' own sentences.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// SHARED (the shared folder, holding orders.csv and doc.json), OUTSIDE (a
// folder beside it, holding secret.csv).
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";

const require = createRequire(join(process.env.JS_DIR, "package.json"));
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const {
  StreamableHTTPClientTransport,
} = require("@modelcontextprotocol/sdk/client/streamableHttp.js");
const Ajv2020 = require("ajv/dist/2020").default;

const url = new URL(process.env.MCP_URL);
const shared = process.env.SHARED;
const outside = process.env.OUTSIDE;
const transport = new StreamableHTTPClientTransport(url, {
  requestInit: {
    headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` },
  },
});
const client = new Client({ name: "fennowick-test", version: "1.0.0" });
await client.connect(transport);

const { tools } = await client.listTools();
const ajv = new Ajv2020({ strict: true, validateFormats: false });
for (const tool of tools) {
  assert.ok(
    ajv.validateSchema(tool.inputSchema),
    `${tool.name}: ${ajv.errorsText(ajv.errors)}`,
  );
  ajv.compile(tool.inputSchema);
  assert.ok(tool.description.length > 0, tool.name);
}
const names = tools.map((tool) => tool.name);
assert.deepEqual(names, [...names].sort());

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1, name);
  return { text: result.content[0].text, isError: result.isError };
}
async function ok(name, args = {}) {
  const { text, isError } = await call(name, args);
  assert.equal(isError, false, `${name}: ${text}`);
  return text.startsWith("{") || text.startsWith("[") ? JSON.parse(text) : text;
}
async function refused(name, args, sentence) {
  const { text, isError } = await call(name, args);
  assert.equal(isError, true, `${name} answered ${text}`);
  if (sentence !== undefined) assert.equal(text, sentence, name);
  assert.ok(!text.includes("leaked"), `${name}: ${text}`);
  return text;
}

const orders = `${shared}/orders.csv`;
const secret = `${outside}/secret.csv`;
const outsideText = " is outside the folders shared with MCP clients.";

// Data.
assert.deepEqual(await ok("list_shared_folders"), [shared]);
assert.ok((await ok("list_files")).some((entry) => entry.path === orders));
assert.equal((await ok("describe_file", { path: orders })).rows, 2);
const rows = await ok("query_files", {
  sql: `SELECT sum(total) AS s FROM '${orders}'`,
});
assert.deepEqual(rows.rows, [{ s: 30 }]);
await refused("query_files", {
  sql: `SELECT $$;$$; COPY (SELECT 1) TO '${shared}/w.csv'`,
});
await refused("query_files", { sql: `COPY (SELECT 1) TO '${shared}/w.csv'` });
await refused("query_files", { sql: `ATTACH '${shared}/x.db'` });
await refused("query_files", { sql: `SELECT * FROM '${secret}'` });
await refused("query_files", { sql: `SELECT * FROM '${shared}/link.csv'` });
await refused("describe_file", {
  path: `${shared}/../${outside.split("/").pop()}/secret.csv`,
});
await refused("hash_file", { path: secret }, secret + outsideText);
await refused(
  "hash_file",
  { path: `${shared}/link.csv` },
  `${shared}/link.csv${outsideText}`,
);
await refused(
  "inspect_json",
  { path: `${shared}/link.csv` },
  `${shared}/link.csv${outsideText}`,
);
await refused("list_files", { folder: outside }, outside + outsideText);
assert.equal(
  (await ok("hash_file", { path: orders, algorithms: ["md5"] })).digests[0]
    .algorithm,
  "md5",
);
assert.equal(
  (await ok("inspect_json", { path: `${shared}/doc.json` })).top_level,
  "object",
);
assert.deepEqual(
  await ok("convert_file", {
    source: orders,
    destination: `${shared}/out.parquet`,
  }),
  {
    rows: 2,
    written: `${shared}/out.parquet`,
  },
);
await refused(
  "convert_file",
  { source: orders, destination: `${outside}/o.csv` },
  `${outside}/o.csv${outsideText}`,
);

// Notes.
assert.equal((await ok("notes_folders"))[0].name, "library");
assert.deepEqual(
  await ok("notes_append", { path: "Inbox.md", text: "from the agent" }),
  {
    bytes: 15,
    path: "Inbox.md",
  },
);
assert.equal(await ok("notes_read", { path: "Inbox.md" }), "from the agent\n");
assert.equal((await ok("notes_list")).length, 1);
assert.equal((await ok("notes_search", { query: "agent" })).length, 1);
await refused("notes_read", { path: "../secret.md" });

// Calendar.
assert.equal((await ok("calendar_list")).length, 1);
const added = await ok("calendar_add_event", {
  title: "Review",
  start_date: "2030-01-02",
});
assert.equal(added.saved, true);
const id = added.event.id;
assert.equal((await ok("calendar_events", { from: "2030-01-01" })).matched, 1);
assert.equal(
  (await ok("calendar_update_event", { id, completed: true })).event.completed,
  true,
);
assert.equal((await ok("calendar_delete_event", { id })).deleted, true);

// Network and certificates.
assert.equal(
  (await ok("tcp_check", { host: "127.0.0.1", port: Number(url.port) }))
    .success,
  true,
);
const dig = await ok("dns_lookup", {
  domain: "example.test",
  server: "127.0.0.1:9",
});
assert.equal(dig.success, true);
const headers = await ok("http_headers", {
  url: `http://127.0.0.1:${url.port}/`,
});
assert.equal(headers.hops.length, 1);
const decoded = await ok("decode_certificate", { text: "not a certificate" });
assert.equal(decoded.certificate, null);
await refused("tls_certificate", { host: "bad host" });

// Storage: no explorer connection is open here.
assert.equal((await ok("storage_connections")).object_storage, false);
const noConnection =
  "No S3-compatible Explorer connection is open in Fennowick.";
await refused("storage_list_buckets", {}, noConnection);
await refused("storage_list_objects", { bucket: "b" }, noConnection);

// This machine.
assert.ok(
  (await ok("listening_ports", { port: Number(url.port) })).length >= 1,
);
assert.ok(
  Array.isArray((await ok("network_connections", { limit: 5 })).connections),
);
const traffic = await ok("network_traffic", { seconds: 1, top: 3 });
assert.ok(traffic.measured_s >= 1);
assert.equal(
  (await ok("system_info")).note,
  "Memory in bytes; process cpu is percent of one core.",
);

// Disk Usage.
const diskScan = await ok("disk_usage_scan", {
  path: shared,
  wait_seconds: 120,
});
assert.equal(diskScan.finished, true);
assert.equal(
  (await ok("disk_usage_summary", { path: shared })).scan.root,
  shared,
);

await client.close();
console.log("all checks passed");
