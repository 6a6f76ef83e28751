// The official MCP TypeScript SDK client abandons notes_append while its
// approval dialog is open: first by cancelling the request (the SDK sends
// notifications/cancelled), then by closing its connection, then by waiting
// while the server stops. The C++ side shows the dialogs, watches them being
// withdrawn and allows each too late; it says when to go on by writing a
// line to standard input ("cancel", "close", "end"). Exits non-zero
// on the first difference.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(join(process.env.JS_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const until = async (word) => {
  const { value, done } = await lines.next();
  assert.equal(done, false, `standard input ended before "${word}"`);
  assert.equal(value, word);
};

const connect = async () => {
  const transport = new StreamableHTTPClientTransport(new URL(process.env.MCP_URL), {
    requestInit: { headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` } },
  });
  const client = new Client({ name: 'fennowick-test', version: '1.0.0' });
  await client.connect(transport);
  return client;
};
const append = (client, text, options) =>
  client.callTool({ name: 'notes_append', arguments: { path: 'Abandoned.md', text } }, undefined, options);

// Cancelled: the SDK rejects at once and tells the server.
const client = await connect();
const abort = new AbortController();
const cancelled = append(client, 'written after a cancel', { signal: abort.signal });
await until('cancel');
abort.abort('the agent changed its mind');
await assert.rejects(cancelled);
// The session goes on.
const listed = await client.callTool({ name: 'notes_list', arguments: {} });
assert.equal(listed.isError, false, listed.content[0].text);

// The connection closes under the open request.
const closing = await connect();
const dropped = append(closing, 'written after the connection closed').catch((error) => error);
await until('close');
await closing.close();
assert.ok((await dropped) instanceof Error);

// The server stops while the dialog is open; the call's answer never comes.
const stopping = await connect();
void append(stopping, 'written after the server stopped').catch(() => undefined);
await until('end');
console.log('sdk abandon: all checks passed');
process.exit(0);
