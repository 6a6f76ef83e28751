// The official MCP TypeScript SDK client calling one tool many times at once
// in one session, while another program holds idle connections open to the
// endpoint (the test or benchmark that runs this holds them). The SDK opens a
// connection per concurrent request; every call must be answered. Prints how
// long the calls took together, in milliseconds, as `timing {"calls": …}`,
// which bench/mcp reports.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// CALLS (how many calls at once).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.JS_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const calls = Number(process.env.CALLS);
const transport = new StreamableHTTPClientTransport(new URL(process.env.MCP_URL), {
  requestInit: { headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` } },
});
const client = new Client({ name: 'fennowick-flood', version: '1.0.0' });
await client.connect(transport);

// The SDK's own one-minute limit per request is lifted: the calls are
// answered in turn, and a loaded machine may take longer.
const options = { timeout: 3_600_000 };
const started = performance.now();
const outcomes = await Promise.allSettled(
  Array.from({ length: calls }, (_, i) =>
    client.callTool({ name: 'cidr_info', arguments: { cidr: `10.${i >> 8}.${i & 255}.7/24` } }, undefined, options),
  ),
);
const failures = [];
outcomes.forEach((outcome, i) => {
  if (outcome.status === 'rejected') {
    failures.push(`call ${i}: ${outcome.reason}`);
    return;
  }
  const { content, isError } = outcome.value;
  const network = JSON.parse(content[0].text).network;
  if (isError || network !== `10.${i >> 8}.${i & 255}.0/24`) failures.push(`call ${i}: ${content[0].text}`);
});
assert.deepEqual(failures.slice(0, 10), [], `${failures.length} of ${calls} calls failed`);
const elapsed = performance.now() - started;
await client.close();
console.log(`all checks passed: ${calls} calls answered`);
console.log(`timing ${JSON.stringify({ calls: elapsed })}`);
