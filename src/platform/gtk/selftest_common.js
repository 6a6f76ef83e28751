// What every self-test script of the window shares, put before its own text
// by the shell: the bridge, the table of checks and the helpers to run one.
// No check has a time limit of its own: each waits for what it is about, and
// the shell's watchdog ends a run that hangs. Before every step the page
// tells the shell which check runs and what it waits for, so that a run
// ended as hung names the condition that never came.
const ipc = window.__FENNOWICK_IPC__;
const checks = {};
let running = null;

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

// Tells the shell what the run waits for now (null: the check's own calls).
async function waiting(what) {
  await ipc.invoke("selftest_progress", { check: running, waiting: what, checks });
}

async function check(name, body) {
  running = name;
  try {
    await waiting(null);
    const detail = await body();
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

// Waits until `probe` (which may be async) answers a true value, and answers
// it; a probe that throws has not come true yet.
async function waitFor(probe, what) {
  await waiting(what);
  for (;;) {
    let value;
    try {
      value = await probe();
    } catch {
      value = undefined;
    }
    if (value) return value;
    await sleep(20);
  }
}

// Awaits `work` (a promise, or a function that starts one once the shell
// knows), telling the shell that the run waits for `what`.
async function until(what, work) {
  await waiting(what);
  return typeof work === "function" ? work() : work;
}
