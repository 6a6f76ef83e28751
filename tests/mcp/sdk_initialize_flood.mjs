// A token holder flooding the endpoint with sessions it never uses, from a
// program of its own (its own sockets), while official MCP TypeScript SDK
// clients work beside it: one connected before the flood calls cidr_info on
// and on, one connected before it stays idle, and new ones connect during it.
// The flood (FLOOD) is one of
// - 'initialize': raw initialize requests and nothing more;
// - 'ping': each initialize followed by a ping in its session;
// - 'streams': as 'ping', and 64 of its sessions also open an event stream
//   that is never read.
// Every call of the working client is answered, every newcomer connects and
// calls, the idle client's session outlasts the flood, and a client that
// comes right after the flood gets in at once. Prints
// `flood {'initializes': …, 'calls': …, 'answered': …, 'newcomers': …,
// 'connected': …, 'after': …}` (after: milliseconds for the client after
// the flood to connect and make one call), which bench/mcp reports.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// FLOOD (above), RATE (initializes a second), SOCKETS (the flood's
// connections), NEWCOMERS (how many new clients), TURNOVER (initializes
// before the newcomers come and again after them: more than the server
// holds), STRICT (1: fail on any lost call; 0: count them, for the
// benchmark).
import assert from 'node:assert/strict';
import http from 'node:http';

import { cidr, connectNewcomers, options, sdkClient } from './sdk_agents.mjs';

const url = new URL(process.env.MCP_URL);
const token = process.env.MCP_TOKEN;
const flood = process.env.FLOOD;
const rate = Number(process.env.RATE);
const sockets = Number(process.env.SOCKETS);
const newcomers = Number(process.env.NEWCOMERS);
const turnover = Number(process.env.TURNOVER);
const strict = process.env.STRICT !== '0';
assert.ok(['initialize', 'ping', 'streams'].includes(flood), `FLOOD=${flood}`);

// The flood's own connections, apart from the SDK clients' pool; the
// streams it leaves unread hold connections of their own.
const agent = new http.Agent({ keepAlive: true, maxSockets: sockets });
const streamAgent = new http.Agent({ keepAlive: false });
const headers = {
  Authorization: `Bearer ${token}`,
  'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream',
};
// Sends one request; answers its status and session id once the head has
// come, and the body when `read` is set (else the response is left unread).
function send(method, body, extra, read = true) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      url,
      {
        method,
        agent: read ? agent : streamAgent,
        headers: { ...headers, ...extra },
      },
      (res) => {
        const answer = {
          status: res.statusCode,
          session: res.headers['mcp-session-id'],
          res,
        };
        if (!read) {
          res.pause();
          resolve(answer);
          return;
        }
        res.on('data', () => {});
        res.on('end', () => resolve(answer));
        res.on('error', reject);
      },
    );
    req.on('error', reject);
    req.setTimeout(60_000, () => req.destroy(new Error('no answer within a minute')));
    req.end(body);
  });
}

const initialize = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: {
    protocolVersion: '2025-03-26',
    capabilities: {},
    clientInfo: { name: 'flood', version: '1' },
  },
});
const ping = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' });
let initializes = 0;
let refused = 0;
let flooding = true;
const unread = [];
const started = performance.now();
async function floodWorker() {
  while (flooding) {
    const due = started + (initializes * 1000) / rate;
    const now = performance.now();
    if (due > now) await new Promise((resolve) => setTimeout(resolve, due - now));
    ++initializes;
    try {
      const init = await send('POST', initialize, {});
      if (!init.session) {
        ++refused;
        continue;
      }
      if (flood === 'initialize') continue;
      await send('POST', ping, { 'Mcp-Session-Id': init.session });
      if (flood === 'streams' && unread.length < 64) {
        unread.push(
          send('GET', undefined, { 'Mcp-Session-Id': init.session, Accept: 'text/event-stream' }, false).catch(
            () => {},
          ),
        );
      }
    } catch {
      // A flood does not care: it sends the next.
    }
  }
}
// Fails, instead of hanging, when the flood stops.
const waitFor = async (count) => {
  const until = performance.now() + 120_000;
  while (initializes < count) {
    assert.ok(performance.now() < until, `the flood stopped at ${initializes} initializes`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};

const working = sdkClient('working');
await working.client.connect(working.transport, options);
await cidr(working.client, 0);
const idle = sdkClient('idle');
await idle.client.connect(idle.transport, options);
await cidr(idle.client, 0);

const workers = Array.from({ length: sockets }, floodWorker);
await waitFor(turnover);

// The working client calls on through the flood, one call after another.
let calls = 0;
let answered = 0;
const lost = [];
let callsGoing = true;
const callLoop = (async () => {
  while (callsGoing) {
    ++calls;
    try {
      await cidr(working.client, calls);
      ++answered;
    } catch (error) {
      lost.push(String(error));
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
})();

const outcomes = await connectNewcomers(newcomers);
const connected = outcomes.filter((o) => o.status === 'fulfilled').length;
// The table turns over again after the newcomers.
await waitFor(initializes + turnover);
callsGoing = false;
await callLoop;
flooding = false;
await Promise.all(workers);
for (const stream of await Promise.all(unread)) stream?.res.destroy();
agent.destroy();
streamAgent.destroy();

// The idle client's session outlasted the flood; a client right after it
// gets in at once.
let idleKept = true;
try {
  await cidr(idle.client, 1);
} catch (error) {
  idleKept = false;
  lost.push(`idle client: ${error}`);
}
const afterStarted = performance.now();
let after = -1;
try {
  const next = sdkClient('after');
  await next.client.connect(next.transport, options);
  await cidr(next.client, 2);
  after = performance.now() - afterStarted;
  await next.client.close();
} catch (error) {
  lost.push(`client after the flood: ${error}`);
}
await working.client.close();
await idle.client.close();

console.log(
  `flood ${JSON.stringify({ initializes, refused, calls, answered, newcomers, connected, idleKept, after, lost: lost.slice(0, 3) })}`,
);
if (strict) {
  const failures = outcomes.flatMap((o, i) => (o.status === 'rejected' ? [`newcomer ${i}: ${o.reason}`] : []));
  assert.deepEqual(failures, [], `${failures.length} of ${newcomers} newcomers failed`);
  assert.deepEqual(lost, [], `${calls - answered} of ${calls} calls of the working client failed`);
  console.log(`all checks passed: ${answered} calls answered, ${connected} newcomers connected`);
}
