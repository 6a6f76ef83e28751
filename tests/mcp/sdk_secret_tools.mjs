// The official MCP TypeScript SDK client calls the password, keystore and
// secret_run tools while a scripted window (run by the C++ side) resolves
// secret references, approves commands and types keystore passwords. The
// programs run for real. Exits non-zero on the first difference.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// KEYSTORES (the folder of the keystores the C++ side made).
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

const call = (name, args) => client.callTool({ name, arguments: args });
const failed = (text) => ({ content: [{ type: 'text', text }], isError: true });
const answer = async (name, args) => {
  const result = await call(name, args);
  assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
};
const SECRET = 's3cr3t-Value+42';

// ---- secret_run -----------------------------------------------------------

// The value printed plainly, in two writes, in Base64 and on standard
// error: the agent sees only [secret]. The Text field is not masked.
const run = await answer('secret_run', {
  program: 'sh',
  args: [
    '-c',
    'printf "%s\\n" "$PGPASSWORD"; printf %s "${PGPASSWORD%+42}"; printf "%s\\n" "+42"; ' +
      'printf %s "$PGPASSWORD" | base64; echo "user=$PGUSER"; echo "$PGPASSWORD" >&2; exit 3',
  ],
  env: ['PGPASSWORD={{secret:/db#password}}', 'PGUSER={{secret:/db#user}}'],
  cwd: '/',
});
assert.deepEqual(run, {
  exit_code: 3,
  timed_out: false,
  stdout: '[secret]\n[secret]\n[secret]\nuser=alice\n',
  stderr: '[secret]\n',
  truncated: false,
});
assert.equal(JSON.stringify(run).includes(SECRET), false);

// The members come in the record's order.
const ordered = await call('secret_run', {
  program: 'true',
  env: ['T={{secret:/db#password}}'],
  timeout_seconds: 0,
});
assert.equal(
  ordered.content[0].text,
  '{\n  "exit_code": 0,\n  "timed_out": false,\n  "stdout": "",\n  "stderr": "",\n  "truncated": false\n}',
);

// Refusals before the window is asked, by the window, and by the user.
const refusals = [
  [{ program: 'sh', env: ['PATH=/tmp'] }, 'PATH cannot be set: it would change which program runs.'],
  [{ program: 'sh', env: ['LD_PRELOAD=/tmp/x.so'] }, 'LD_PRELOAD cannot be set: it would change which program runs.'],
  [
    { program: 'echo', args: ['{{secret:/db#password}}'], env: ['A=b'] },
    'A secret goes in `env`, never in the program or its arguments, where any process can read it. Write ' +
      'NAME={{secret:/path#field}} and use the variable.',
  ],
  [
    { program: 'env', env: ['LANG=C'] },
    'None of `env` uses a secret. Write NAME={{secret:/path#field}}: secret_run runs programs that need a secret, it ' +
      'is not a general way to run commands.',
  ],
  [{ program: 'env', env: ['X={{secret:/nope#x}}'] }, '{{secret:/nope#x}}: there is no secret /nope.'],
  [{ program: 'env', env: ['X={{secret:/db#password}}'], cwd: 'tmp' }, 'tmp is not a folder on this computer. Give an absolute path.'],
  [
    { program: 'no-such-program-fennowick', env: ['X={{secret:/db#password}}'] },
    'Cannot start no-such-program-fennowick: No such file or directory',
  ],
  [
    { program: 'decline', env: ['X={{secret:/db#password}}'] },
    "The Fennowick user declined this action. Don't call it again: ask the user what they want instead.",
  ],
];
for (const [args, text] of refusals) assert.deepEqual(await call('secret_run', args), failed(text));

// ---- passwords and passphrases ---------------------------------------------

const password = await answer('generate_password', {});
assert.equal(password.values.length, 1);
assert.match(password.values[0], /^[a-zA-Z2-9!@#$%^&*]{16}$/);
assert.deepEqual(
  { bits: password.bits, strength: password.strength, crack: password.offline_crack_time },
  { bits: 89.2, strength: 'Very strong', crack: '1.1 billion years' },
);
const pins = await answer('generate_password', { preset: 'pin', count: 50 });
assert.equal(pins.values.length, 20);
for (const pin of pins.values) assert.match(pin, /^[0-9]{6}$/);
assert.deepEqual([pins.bits, pins.strength, pins.offline_crack_time], [19.9, 'Very weak', 'less than a second']);
const long = await answer('generate_password', { lowercase: 1000, count: 0 });
assert.deepEqual([long.values.length, long.values[0].length], [1, 256 + 4 + 3 + 3]);
assert.deepEqual(
  await call('generate_password', { lowercase: 0, uppercase: 0, digits: 0, symbols: 0 }),
  failed('Ask for at least one character.'),
);
assert.deepEqual(
  await call('generate_password', { preset: 'Strong' }),
  failed('Unknown preset Strong; use strong, long, read-aloud, api-key, wifi or pin.'),
);
assert.equal((await call('generate_password', { preset: 'pin', symbols: 2, symbol_set: 'O0l1', avoid_look_alikes: true })).isError, true);

const phrase = await answer('generate_passphrase', {});
assert.match(phrase.values[0], /^([A-Z][a-z]+[0-9]-){4}[A-Z][a-z]+[0-9]$/);
assert.deepEqual([phrase.bits, phrase.strength, phrase.offline_crack_time], [71.3, 'Strong', '4.5 thousand years']);
const few = await answer('generate_passphrase', { words: 1, separator: '', capitals: 'none', number: 'none' });
assert.match(few.values[0], /^[a-z]+$/);
const many = await answer('generate_passphrase', { preset: 'master', words: 40 });
assert.equal(many.values[0].split(' ').length, 10);
assert.deepEqual(
  await call('generate_passphrase', { preset: 'hard' }),
  failed('Unknown preset hard; use easy, strong, master or strict.'),
);

// ---- keystores ---------------------------------------------------------------

const dir = process.env.KEYSTORES;
const open = await answer('decode_keystore', { path: `${dir}/open.p12` });
assert.equal(open.password_asked, false);
assert.equal(open.certificates.length, 1);
assert.equal(open.key.key_type, 'PKCS#8 Private Key (RSA)');
assert.equal(open.key.bit_size, 2048);
assert.equal(open.note, 'Public information only. The private key itself and the password are never returned.');
assert.deepEqual(Object.keys(open), ['certificates', 'error', 'file', 'key', 'note', 'password_asked']);

for (const name of ['modern.p12', 'legacy.p12']) {
  const store = await answer('decode_keystore', { path: `${dir}/${name}` });
  assert.equal(store.password_asked, true, name);
  assert.equal(store.file, `${dir}/${name}`);
  assert.match(JSON.stringify(store.certificates[0].subject), /Fennowick Test/);
  const text = JSON.stringify(store);
  assert.equal(text.includes('PRIVATE KEY'), false);
  assert.equal(text.includes('right-password'), false);
}
assert.deepEqual(
  await call('decode_keystore', { path: `${dir}/three.p12` }),
  failed('The password was wrong three times; nothing was decoded.'),
);
assert.deepEqual(await call('decode_keystore', { path: `${dir}/cancel.p12` }), failed('The Fennowick user cancelled the prompt.'));
const notKeystore = await call('decode_keystore', { path: `${dir}/notes.p12` });
assert.equal(notKeystore.isError, true);
assert.match(notKeystore.content[0].text, /^Failed to parse PKCS#12 file: /);
assert.deepEqual(
  await call('decode_keystore', { path: '/etc/hostname' }),
  failed('/etc/hostname is outside the folders shared with MCP clients.'),
);
assert.deepEqual(
  await call('decode_keystore', { path: `${dir}/big.p12` }),
  failed(`${dir}/big.p12 is 10485761 bytes; a keystore is at most 10 MB.`),
);

await transport.terminateSession();
await client.close();
console.log('sdk secret tools: all checks passed');
