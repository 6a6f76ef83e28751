// The window's self-test, run by the shell in the page once the entry page has
// loaded (FENNOWICK_SELFTEST=<file>). This is the body of an async function;
// it answers a JSON text {passed, checks: {name: {ok, detail}}} that the
// shell writes to the file. Each check proves one facility the interface depends on.
const ipc = window.__FENNOWICK_IPC__;
const checks = {};

function expect(condition, what) {
  if (!condition) throw new Error(what);
}

function timeout(ms, what) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms));
}

async function check(name, body) {
  try {
    const detail = await Promise.race([body(), timeout(20000, name)]);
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

// The same JSON value, whatever the order of object keys.
function sameJson(a, b) {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
  }
  if (a && b && typeof a === "object" && typeof b === "object") {
    const keys = Object.keys(a);
    return keys.length === Object.keys(b).length && keys.every((k) => k in b && sameJson(a[k], b[k]));
  }
  return a === b;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

await check("runtime", async () => {
  expect(ipc && typeof ipc.invoke === "function", "window.__FENNOWICK_IPC__ is missing");
  expect(window.isSecureContext, "the page is not a secure context");
  return location.href;
});

await check("command", async () => {
  const answer = await ipc.invoke("is_store_package");
  expect(answer === false, `is_store_package answered ${JSON.stringify(answer)}`);
  return answer;
});

await check("unknown_command", async () => {
  const reason = await rejection(ipc.invoke("no_such_command", {}));
  expect(reason === "Command no_such_command not found", `rejected with ${JSON.stringify(reason)}`);
  return reason;
});

await check("plugin_command", async () => {
  const reason = await rejection(ipc.invoke("plugin:event|listen", { event: "x", target: { kind: "Any" } }));
  expect(reason === "Command plugin:event|listen not found", `rejected with ${JSON.stringify(reason)}`);
  return reason;
});

await check("argument_failure", async () => {
  const reason = await rejection(ipc.invoke("selftest_emit", { payload: 1 }));
  expect(reason === "command selftest_emit missing required key event", `rejected with ${JSON.stringify(reason)}`);
  return reason;
});

await check("json_arguments", async () => {
  const value = { text: "é ✓ \u2028 </script>", list: [1, 2.5, null, true], nested: { a: "b" } };
  const answer = await ipc.invoke("selftest_echo", { value });
  expect(answer.raw === false, "the call arrived as raw bytes");
  expect(sameJson(answer.args, value), `echoed ${JSON.stringify(answer.args)}`);
  return answer;
});

await check("raw_body", async () => {
  const answer = await ipc.invoke("selftest_echo", new Uint8Array([0, 1, 2, 254, 255]), {
    headers: { "x-selftest": "part-7" },
  });
  expect(answer.raw === true, "the bytes arrived as JSON");
  expect(JSON.stringify(answer.bytes) === "[0,1,2,254,255]", `bytes ${JSON.stringify(answer.bytes)}`);
  expect(answer.header === "part-7", `header ${JSON.stringify(answer.header)}`);
  expect(answer.key_header === false, "the invoke key was handed to the command");
  return answer;
});

await check("event", async () => {
  const seen = [];
  const unlisten = ipc.listen("selftest-event", (e) => seen.push(e));
  await ipc.invoke("selftest_emit", { event: "selftest-event", payload: { n: 1 } });
  for (let i = 0; i < 100 && seen.length === 0; i++) await sleep(20);
  unlisten();
  await ipc.invoke("selftest_emit", { event: "selftest-event", payload: { n: 2 } });
  await sleep(200);
  expect(seen.length === 1, `${seen.length} events arrived`);
  expect(seen[0].event === "selftest-event" && seen[0].payload.n === 1, JSON.stringify(seen[0]));
  return seen[0];
});

await check("wrong_key", async () => {
  const seen = [];
  const unlisten = ipc.listen("selftest-forbidden", (e) => seen.push(e));
  const statuses = [];
  for (const headers of [{}, { "Fennowick-Invoke-Key": "0".repeat(64) }]) {
    const response = await fetch("/ipc/selftest_emit", {
      method: "POST",
      headers: { "Content-Type": "application/json", ...headers },
      body: JSON.stringify({ event: "selftest-forbidden", payload: 1 }),
    });
    statuses.push(response.status);
  }
  await sleep(300);
  unlisten();
  expect(statuses.every((s) => s === 403), `answered ${statuses}`);
  expect(seen.length === 0, "the command ran without the key");
  return statuses;
});

await check("channel", async () => {
  const count = 40;
  const received = [];
  let ended;
  const done = new Promise((resolve) => (ended = resolve));
  const id = ipc.transformCallback((payload) => {
    received.push(payload);
    if (payload.end) ended();
  });
  const answer = await ipc.invoke("selftest_channel", { onEvent: `__CHANNEL__:${id}`, count });
  await done;
  ipc.unregisterCallback(id);
  expect(answer === "sent", `answered ${JSON.stringify(answer)}`);
  const total = count + 4;
  expect(received.length === total + 1, `${received.length} deliveries`);
  received.forEach((p, i) => expect(p.index === i, `delivery ${i} carried index ${p.index}`));
  const end = received[total];
  expect(end.end === true && end.index === total, `end marker ${JSON.stringify(end)}`);
  for (let i = 0; i < count; i++) expect(received[i].message.n === i, `message ${i}`);
  const small = received[count].message;
  expect(small instanceof Uint8Array && small.length === 256 && small[255] === 255, "small bytes");
  const bigText = received[count + 1].message;
  expect(typeof bigText === "string" && bigText.length === 400000 && /^x+$/.test(bigText), "large message");
  const bigBytes = received[count + 2].message;
  expect(bigBytes instanceof Uint8Array && bigBytes.length === 100000, "large bytes");
  for (let i = 0; i < bigBytes.length; i++) if (bigBytes[i] !== i % 251) throw new Error(`large byte ${i}`);
  expect(received[count + 3].message.n === "last", "the message after the large ones");
  return { deliveries: received.length };
});

// The detail tells what an earlier run left, so that running twice shows
// that storage outlives a launch.
await check("local_storage", async () => {
  const before = localStorage.getItem("fennowick-selftest");
  localStorage.setItem("fennowick-selftest", "kept");
  expect(localStorage.getItem("fennowick-selftest") === "kept", "localStorage lost the value");
  return { before };
});

await check("indexed_db", async () => {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open("fennowick-selftest", 1);
    open.onupgradeneeded = () => open.result.createObjectStore("items");
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const value = await new Promise((resolve, reject) => {
    const tx = db.transaction("items", "readwrite");
    tx.objectStore("items").put({ n: 42 }, "answer");
    tx.oncomplete = () => {
      const get = db.transaction("items").objectStore("items").get("answer");
      get.onsuccess = () => resolve(get.result);
      get.onerror = () => reject(get.error);
    };
    tx.onerror = () => reject(tx.error);
  });
  db.close();
  expect(value && value.n === 42, `read back ${JSON.stringify(value)}`);
  return value;
});

await check("crypto_subtle", async () => {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
  const hex = [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
  expect(hex === "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hex);
  return hex;
});

await check("module_worker", async () => {
  const worker = new Worker("/__selftest__/worker.js", { type: "module" });
  const answer = await new Promise((resolve, reject) => {
    worker.onmessage = (e) => resolve(e.data);
    worker.onerror = (e) => reject(new Error(e.message || "the worker failed to start"));
    worker.postMessage(2);
  });
  worker.terminate();
  expect(answer === 42, `the worker answered ${answer}`);
  return answer;
});

await check("wasm", async () => {
  const bytes = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f,
    0x03, 0x02, 0x01, 0x00, 0x07, 0x07, 0x01, 0x03, 0x61, 0x64, 0x64, 0x00, 0x00, 0x0a, 0x09, 0x01, 0x07,
    0x00, 0x20, 0x00, 0x20, 0x01, 0x6a, 0x0b,
  ]);
  const { instance } = await WebAssembly.instantiate(bytes);
  expect(instance.exports.add(2, 3) === 5, "instantiate");
  const streamed = await WebAssembly.instantiateStreaming(fetch("/__selftest__/add.wasm"));
  expect(streamed.instance.exports.add(40, 2) === 42, "instantiateStreaming");
  return true;
});

await check("frame_without_runtime", async () => {
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  const loaded = new Promise((resolve) => (frame.onload = resolve));
  frame.src = "/__selftest__/frame.html";
  document.body.appendChild(frame);
  await loaded;
  const seen = frame.contentWindow.sawRuntime;
  const now = typeof frame.contentWindow.__FENNOWICK_IPC__;
  frame.remove();
  expect(seen === "undefined" && now === "undefined", `the frame saw ${seen}/${now}`);
  return seen;
});

await check("interface", async () => {
  const root = document.getElementById("root");
  expect(root, "the entry page has no #root element");
  for (let i = 0; i < 150 && root.childElementCount === 0; i++) await sleep(100);
  expect(root.childElementCount > 0, "nothing was rendered into #root");
  return { title: document.title, children: root.childElementCount };
});

const passed = Object.values(checks).every((c) => c.ok);
return JSON.stringify({ passed, checks });
