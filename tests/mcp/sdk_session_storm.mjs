// A token holder opening MCP sessions as fast as it can (up to about a
// thousand a second, each an initialize and one call, over a few kept-alive
// connections), while a client connected before the storm keeps calling a
// tool and new official MCP TypeScript SDK clients connect and call one.
// Every newcomer connects, and the quiet client keeps its session: none of
// their calls fails. Prints how many sessions the storm opened while the
// newcomers connected, as `storm {"sessions": …, "during": …}`.
//
// Environment: MCP_URL, MCP_TOKEN, JS_DIR (the folder holding node_modules),
// NEWCOMERS (how many new clients), WORKERS (the storm's connections).
import assert from 'node:assert/strict';

import { cidr, connectNewcomers, options, sdkClient } from './sdk_agents.mjs';

const url = new URL(process.env.MCP_URL);
const token = process.env.MCP_TOKEN;
const newcomers = Number(process.env.NEWCOMERS);
const workers = Number(process.env.WORKERS);

// The storm: sessions opened, each with its initialize and one call.
const headers = {
  Authorization: `Bearer ${token}`,
  'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream',
};
const initialize = JSON.stringify({
  jsonrpc: '2.0',
  id: 1,
  method: 'initialize',
  params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'storm', version: '1' } },
});
const ping = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' });
let opened = 0;
const failedFetches = [];
let storming = true;
const stormStarted = performance.now();
async function stormWorker() {
  while (storming) {
    // About a thousand sessions a second in all, no more.
    const due = stormStarted + opened;
    const now = performance.now();
    if (due > now) await new Promise((resolve) => setTimeout(resolve, due - now));
    try {
      const init = await fetch(url, { method: 'POST', headers, body: initialize, signal: AbortSignal.timeout(20_000) });
      const id = init.headers.get('mcp-session-id');
      await init.text();
      if (!id) continue;
      ++opened;
      const call = await fetch(url, {
        method: 'POST',
        headers: { ...headers, 'Mcp-Session-Id': id },
        body: ping,
        signal: AbortSignal.timeout(20_000),
      });
      await call.text();
    } catch (error) {
      // A storm does not care: it opens the next.
      failedFetches.push(String(error));
    }
  }
}

const quiet = sdkClient('quiet');
await quiet.client.connect(quiet.transport, options);
await cidr(quiet.client, 0);

const storm = Array.from({ length: workers }, stormWorker);
// Fails, instead of hanging, when the storm stops opening sessions.
const waitFor = async (sessions) => {
  const until = performance.now() + 60_000;
  while (opened < sessions) {
    assert.ok(performance.now() < until, `the storm stopped at ${opened} sessions`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};
// The sessions are all taken and turn over before anyone new comes.
await waitFor(256);

const turnover = 128;
// The quiet client calls on through the storm.
let quietCalls = 0;
let quietGoing = true;
const quietLoop = (async () => {
  while (quietGoing) {
    await cidr(quiet.client, ++quietCalls);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
})();

const before = opened;
const outcomes = await connectNewcomers(newcomers);
const during = opened - before;
// The quiet client's session outlasts a storm of several times the table.
await waitFor(opened + 4 * turnover);
quietGoing = false;
storming = false;
await quietLoop;
await Promise.all(storm);
await cidr(quiet.client, 255);
await quiet.client.close();

const failures = outcomes.flatMap((o, i) => (o.status === 'rejected' ? [`newcomer ${i}: ${o.reason}`] : []));
assert.deepEqual(failures, [], `${failures.length} of ${newcomers} newcomers failed`);
console.log(`storm ${JSON.stringify({ sessions: opened, during, quietCalls, failedFetches: failedFetches.slice(0, 5) })}`);
console.log(`all checks passed: ${newcomers} newcomers connected`);
