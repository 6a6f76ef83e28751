// What the SDK scripts that load the endpoint share: a client of the
// official MCP TypeScript SDK for the endpoint and the token of the
// environment (MCP_URL, MCP_TOKEN, JS_DIR), and a cidr_info call whose
// answer is checked.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.JS_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

// The SDK's own one-minute limit per request is lifted: a loaded machine
// may take longer.
export const options = { timeout: 3_600_000 };

export function sdkClient(name) {
  const transport = new StreamableHTTPClientTransport(new URL(process.env.MCP_URL), {
    requestInit: { headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` } },
  });
  return { client: new Client({ name, version: '1.0.0' }), transport };
}

export async function cidr(client, i) {
  const { content, isError } = await client.callTool(
    { name: 'cidr_info', arguments: { cidr: `10.0.${i & 255}.7/24` } },
    undefined,
    options,
  );
  assert.equal(isError ?? false, false, content[0].text);
  assert.equal(JSON.parse(content[0].text).network, `10.0.${i & 255}.0/24`);
}

// `count` new clients at once, each connecting, listing the tools, making
// one call and closing; answers their settled outcomes.
export function connectNewcomers(count) {
  return Promise.allSettled(
    Array.from({ length: count }, async (_, i) => {
      const { client, transport } = sdkClient(`newcomer-${i}`);
      await client.connect(transport, options);
      await client.listTools(undefined, options);
      await cidr(client, i);
      await client.close();
    }),
  );
}
