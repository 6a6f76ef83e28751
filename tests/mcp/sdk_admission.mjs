// The official MCP TypeScript SDK client connecting and calling a tool a few
// times, one call after the other, while another program may be loading the
// endpoint with connections of its own (the test or benchmark that runs this
// does). Every call must be answered. Prints how long connecting and the
// calls took, in milliseconds, as `timing {"connect": …, "calls": …}`, which
// bench/mcp reports.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// CALLS (how many calls).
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
const client = new Client({ name: 'fennowick-admission', version: '1.0.0' });
const options = { timeout: 3_600_000 };
const started = performance.now();
await client.connect(transport, options);
const connected = performance.now();
for (let i = 0; i < calls; ++i) {
  const { content, isError } = await client.callTool(
    { name: 'cidr_info', arguments: { cidr: `10.0.${i}.7/24` } },
    undefined,
    options,
  );
  assert.equal(isError ?? false, false, content[0].text);
  assert.equal(JSON.parse(content[0].text).network, `10.0.${i}.0/24`);
}
const done = performance.now();
await client.close();
console.log(`all checks passed: ${calls} calls answered`);
console.log(`timing ${JSON.stringify({ connect: connected - started, calls: done - connected })}`);
