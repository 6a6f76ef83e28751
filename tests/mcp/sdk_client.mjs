// The official MCP TypeScript SDK client against the running Fennowick MCP
// server: connect over Streamable HTTP, initialize, list the tools, call
// decode_jwt and cidr_info, and check every published input schema as a
// draft 2020-12 schema with ajv. Exits non-zero on the first difference.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules).
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const require = createRequire(join(process.env.JS_DIR, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');
const Ajv2020 = require('ajv/dist/2020').default;

const url = new URL(process.env.MCP_URL);
const token = process.env.MCP_TOKEN;

const transport = new StreamableHTTPClientTransport(url, {
  requestInit: { headers: { Authorization: `Bearer ${token}` } },
});
const client = new Client({ name: 'fennowick-test', version: '1.0.0' });
const errors = [];
transport.onerror = (error) => errors.push(String(error));
await client.connect(transport);

assert.deepEqual(client.getServerVersion(), { name: 'fennowick', version: '0.1.0' });
assert.deepEqual(client.getServerCapabilities(), { tools: {} });
const instructions = client.getInstructions();
assert.equal(Buffer.byteLength(instructions, 'utf8'), 1305);
assert.ok(instructions.startsWith("Fennowick is a desktop toolbox running on the user's machine."));
assert.ok(instructions.endsWith('have the user enter them with api_ask_secret, never through the chat.'));
assert.ok(typeof transport.sessionId === 'string' && transport.sessionId.length > 0);

// The tool list: only the switched-on group, sorted by name, with the
// record schemas and the hints the catalogue sets.
const { tools } = await client.listTools();
assert.deepEqual(
  tools.map((tool) => tool.name),
  ['cidr_info', 'decode_certificate', 'decode_jwt', 'decode_keystore', 'generate_passphrase', 'generate_password'],
);
const schemaUri = 'https://json-schema.org/draft/2020-12/schema';
assert.deepEqual(tools[0], {
  name: 'cidr_info',
  description: 'Network, netmask, broadcast, host range and address count for an IPv4 or IPv6 CIDR.',
  inputSchema: {
    $schema: schemaUri,
    properties: {
      cidr: { description: 'An IPv4 or IPv6 network in CIDR form, e.g. 10.0.0.0/16.', type: 'string' },
    },
    required: ['cidr'],
    type: 'object',
  },
  annotations: { readOnlyHint: true, openWorldHint: false },
});
assert.deepEqual(tools.find((tool) => tool.name === 'decode_jwt'), {
  name: 'decode_jwt',
  description: "Decode a JWT's header and payload, with exp/iat/nbf as dates. Does not verify the signature.",
  inputSchema: { $schema: schemaUri, properties: { text: { type: 'string' } }, required: ['text'], type: 'object' },
  annotations: { readOnlyHint: true, openWorldHint: false },
});

// Every published schema is a valid draft 2020-12 schema and validates
// arguments as the server reads them.
const ajv = new Ajv2020({ strict: true, validateFormats: false });
for (const tool of tools) {
  assert.ok(ajv.validateSchema(tool.inputSchema), `${tool.name}: ${ajv.errorsText(ajv.errors)}`);
  if (!tool.inputSchema.required) continue;
  const validate = ajv.compile(tool.inputSchema);
  const key = Object.keys(tool.inputSchema.properties)[0];
  assert.ok(validate({ [key]: 'x' }), `${tool.name} accepts a string`);
  assert.ok(!validate({ [key]: 5 }), `${tool.name} refuses a number`);
  assert.ok(!validate({}), `${tool.name} requires ${key}`);
}

const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const jwt = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({
  sub: '1234567890',
  name: 'Ada',
  iat: 1700000000,
  exp: 1700003600,
})}.c2lnbmF0dXJl`;

const decoded = await client.callTool({ name: 'decode_jwt', arguments: { text: `\n ${jwt} \n` } });
assert.deepEqual(decoded, {
  content: [
    {
      type: 'text',
      text: [
        '{',
        '  "expired": true,',
        '  "header": {',
        '    "alg": "HS256",',
        '    "typ": "JWT"',
        '  },',
        '  "note": "Decoded only; the signature was not checked.",',
        '  "payload": {',
        '    "exp": 1700003600,',
        '    "iat": 1700000000,',
        '    "name": "Ada",',
        '    "sub": "1234567890"',
        '  },',
        '  "signature_verified": false,',
        '  "times": {',
        '    "exp": "2023-11-14T23:13:20+00:00",',
        '    "iat": "2023-11-14T22:13:20+00:00"',
        '  }',
        '}',
      ].join('\n'),
    },
  ],
  isError: false,
});

const cidr = await client.callTool({ name: 'cidr_info', arguments: { cidr: '10.1.2.3/16' } });
assert.deepEqual(cidr, {
  content: [
    {
      type: 'text',
      text: [
        '{',
        '  "addresses": 65536,',
        '  "broadcast": "10.1.255.255",',
        '  "first_host": "10.1.0.1",',
        '  "input_was_network_address": false,',
        '  "last_host": "10.1.255.254",',
        '  "netmask": "255.255.0.0",',
        '  "network": "10.1.0.0/16",',
        '  "usable_hosts": 65534,',
        '  "wildcard": "0.0.255.255"',
        '}',
      ].join('\n'),
    },
  ],
  isError: false,
});

const cidr6 = await client.callTool({ name: 'cidr_info', arguments: { cidr: '2001:db8::1/64' } });
assert.deepEqual(JSON.parse(cidr6.content[0].text), {
  addresses: '18446744073709551616',
  first_address: '2001:db8::',
  last_address: '2001:db8::ffff:ffff:ffff:ffff',
  network: '2001:db8::/64',
});

// Failures are tool results, not protocol errors.
assert.deepEqual(await client.callTool({ name: 'cidr_info', arguments: { cidr: '10.0.0.0/33' } }), {
  content: [{ type: 'text', text: 'An IPv4 prefix is 0\u201332.' }],
  isError: true,
});
assert.deepEqual(await client.callTool({ name: 'decode_jwt', arguments: { text: 'a.b' } }), {
  content: [{ type: 'text', text: 'A JWT has three dot-separated parts.' }],
  isError: true,
});
assert.deepEqual(await client.callTool({ name: 'cidr_info', arguments: { cidr: 5 } }), {
  content: [
    { type: 'text', text: 'failed to deserialize parameters: invalid type: integer `5`, expected a string' },
  ],
  isError: true,
});
assert.deepEqual(await client.callTool({ name: 'cidr_info' }), {
  content: [{ type: 'text', text: 'failed to deserialize parameters: missing field `cidr`' }],
  isError: true,
});

// A tool the configuration switched off is unknown.
await assert.rejects(client.callTool({ name: 'secret_run', arguments: {} }), (error) => {
  assert.equal(error.code, -32602);
  assert.match(error.message, /tool not found/);
  return true;
});

assert.deepEqual(await client.ping(), {});
await transport.terminateSession();
await client.close();
assert.deepEqual(errors, []);
console.log('sdk client: all checks passed');
