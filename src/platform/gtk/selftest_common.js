// What every self-test script of the window shares, put before its own text
// by the shell: the bridge, the table of checks and the helpers to run one.
const ipc = window.__FENNOWICK_IPC__;
const checks = {};
// How long one check may take unless it says otherwise.
let checkLimitMs = 20000;

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

function timeout(ms, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms));
}

async function check(name, body, ms = checkLimitMs) {
  try {
    const detail = await Promise.race([body(), timeout(ms, name)]);
    checks[name] = { ok: true, detail: detail === undefined ? null : detail };
  } catch (error) {
    checks[name] = { ok: false, detail: String((error && error.message) || error) };
  }
}

async function rejection(promise) {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("the call resolved where it should have been rejected");
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
