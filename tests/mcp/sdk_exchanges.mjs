// The official MCP TypeScript SDK client calls tools that need the window
// while a scripted window (run by the C++ side) answers: approvals allowed
// once, declined, unanswered, granted for a time and then revoked; password
// prompts answered and cancelled; plain window calls. Exits non-zero on the
// first difference.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.JS_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

const transport = new StreamableHTTPClientTransport(new URL(process.env.MCP_URL), {
  requestInit: { headers: { Authorization: `Bearer ${process.env.MCP_TOKEN}` } },
});
const client = new Client({ name: 'fennowick-test', version: '1.0.0' });
await client.connect(transport);

const ok = (text) => ({ content: [{ type: 'text', text }], isError: false });
const failed = (text) => ({ content: [{ type: 'text', text }], isError: true });
const call = (name, args) => client.callTool({ name, arguments: args });
const declined =
  "The Fennowick user declined this action. Don't call it again: ask the user what they want instead.";

// Allowed once: the second window call's answer, without its log_request
// (secrets_used reaches the agent unchanged).
assert.deepEqual(
  await call('api_delete_request', { path: 'a.http' }),
  ok('{\n  "secrets_used": [\n    "/s3/dev",\n    5\n  ],\n  "trashed": "a.http"\n}'),
);
assert.deepEqual(await call('api_delete_request', { path: 'decline.http' }), failed(declined));
// Granted for 15 minutes: the next approval of the tool passes without a
// dialog (the window would decline this one).
assert.deepEqual(await call('api_delete_request', { path: 'grant.http' }), ok('{\n  "trashed": "grant.http"\n}'));
assert.deepEqual(
  await call('api_delete_request', { path: 'decline-after-grant.http' }),
  ok('{\n  "trashed": "decline-after-grant.http"\n}'),
);
// The window ends the grant; the tool asks again.
assert.deepEqual(await call('api_read_request', { path: 'revoke.http' }), ok('{\n  "revoked": true\n}'));
assert.deepEqual(await call('api_delete_request', { path: 'decline-after-revoke.http' }), failed(declined));
// Nobody answers: withdrawn after the (shortened) limit.
assert.deepEqual(
  await call('api_delete_request', { path: 'silent.http' }),
  failed(
    'No answer from the Fennowick user within 2 minutes; the action was not taken. Ask the user whether they saw ' +
      'the approval dialog in the Fennowick window before trying again.',
  ),
);
// A window answer that asks for no approval.
assert.deepEqual(await call('secret_list', {}), ok('{\n  "count": 0,\n  "note": "none yet",\n  "secrets": []\n}'));
// Password prompts: typed, and cancelled.
assert.deepEqual(
  await call('secret_ask', { path: '/github', field: 'token', reason: 'repo scope' }),
  ok(
    '{\n  "kind": "Secret",\n  "note": "Use it as written above; the value is never returned.",\n' +
      '  "reference": "{{secret:/github#token}}",\n  "saved": true\n}',
  ),
);
assert.deepEqual(await call('secret_ask', { path: '/cancel' }), failed('The Fennowick user cancelled the prompt.'));
// Arguments that do not read never reach the window.
assert.deepEqual(await call('secret_ask', {}), failed('failed to deserialize parameters: missing field `path`'));

await transport.terminateSession();
await client.close();
console.log('sdk exchanges: all checks passed');
