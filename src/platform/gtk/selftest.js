// The window's self-test, run by the shell in the page once the entry page has
// loaded (FENNOWICK_SELFTEST=<file>). This is the body of an async function;
// it answers a JSON text {passed, checks: {name: {ok, detail}}} that the
// shell writes to the file. Each check proves one facility the interface depends on.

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

// The capability: what the window may not call is refused with the ACL's
// sentence; a granted command that no plugin of this build serves is not found.
await check("plugin_acl", async () => {
  const cases = [
    ["plugin:window|close", "Command plugin:window|close not allowed by ACL"],
    ["plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"],
    ["plugin:webview|print", "Command plugin:webview|print not allowed by ACL"],
    ["plugin:menu|new", "Command plugin:menu|new not found"],
  ];
  for (const [cmd, sentence] of cases) {
    const reason = await rejection(ipc.invoke(cmd, {}));
    expect(reason === sentence, `${cmd} rejected with ${JSON.stringify(reason)}`);
  }
  return cases.length;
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

async function listen(event, fn) {
  const handler = ipc.transformCallback(fn);
  const eventId = await ipc.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler });
  return async () => {
    ipc.unregisterCallback(handler);
    await ipc.invoke("plugin:event|unlisten", { event, eventId });
  };
}

// Events reach the page in the order they were emitted, so once an event
// emitted later has arrived, one that was going to arrive has arrived.
async function fence(event) {
  let arrived = false;
  const unlisten = await listen(event, () => (arrived = true));
  await ipc.invoke("selftest_emit", { event, payload: null });
  await waitFor(() => arrived, `the event ${event}`);
  await unlisten();
}

await check("event", async () => {
  const seen = [];
  const unlisten = await listen("selftest-event", (e) => seen.push(e));
  await ipc.invoke("selftest_emit", { event: "selftest-event", payload: { n: 1 } });
  await ipc.invoke("plugin:event|emit", { event: "selftest-event", payload: { n: 2 } });
  // One whose payload holds secret values comes by the script written in
  // secret pages, in order with the others.
  const value = "</script>\u2028'\"";
  await ipc.invoke("selftest_emit", { event: "selftest-event", payload: { n: 3, value }, secret: true });
  await waitFor(() => seen.length >= 3, "three events");
  await unlisten();
  await ipc.invoke("selftest_emit", { event: "selftest-event", payload: { n: 4 } });
  await fence("selftest-event-after");
  expect(seen.length === 3, `${seen.length} events arrived`);
  expect(seen[0].event === "selftest-event" && seen[0].payload.n === 1, JSON.stringify(seen[0]));
  expect(seen[1].payload.n === 2 && typeof seen[1].id === "number", JSON.stringify(seen[1]));
  expect(seen[2].payload.n === 3 && seen[2].payload.value === value, JSON.stringify(seen[2]));
  return seen;
});

await check("wrong_key", async () => {
  const seen = [];
  const unlisten = await listen("selftest-forbidden", (e) => seen.push(e));
  const statuses = [];
  for (const headers of [{}, { "Fennowick-Invoke-Key": "0".repeat(64) }]) {
    const response = await fetch("/ipc/selftest_emit", {
      method: "POST",
      headers: { "Content-Type": "application/json", ...headers },
      body: JSON.stringify({ event: "selftest-forbidden", payload: 1 }),
    });
    statuses.push(response.status);
  }
  await fence("selftest-forbidden-after");
  await unlisten();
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

// The JWT pages sign and verify with Ed25519 and RSA-PSS; a key pair made
// here signs a message that verifies, and a changed message does not. The
// engine loses a leading zero byte of an Ed25519 key (generateKey fails for
// such a seed, import refuses such a key), so an Ed25519 pair is made as the
// JWT page makes it: from a random seed whose seed and public key both start
// with another byte.
async function ed25519Pair() {
  const pkcs8Prefix = [0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20];
  const spkiPrefix = [0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00];
  for (;;) {
    const seed = crypto.getRandomValues(new Uint8Array(32));
    if (seed[0] === 0) continue;
    const privateKey = await crypto.subtle.importKey("pkcs8", new Uint8Array([...pkcs8Prefix, ...seed]), { name: "Ed25519" }, true, ["sign"]);
    const x = (await crypto.subtle.exportKey("jwk", privateKey)).x.replace(/-/g, "+").replace(/_/g, "/");
    const raw = Uint8Array.from(atob(x), (c) => c.charCodeAt(0));
    expect(raw.length === 32, `Ed25519: a public key of ${raw.length} bytes`);
    if (raw[0] === 0) continue;
    return { privateKey, spki: new Uint8Array([...spkiPrefix, ...raw]) };
  }
}

await check("crypto_signatures", async () => {
  const message = new TextEncoder().encode("header.payload");
  const changed = new TextEncoder().encode("header.payloae");
  const rsa = { name: "RSA-PSS", modulusLength: 2048, publicExponent: new Uint8Array([1, 0, 1]), hash: "SHA-256" };
  const kinds = [
    { name: "Ed25519", make: ed25519Pair, importAs: { name: "Ed25519" }, sign: { name: "Ed25519" } },
    {
      name: "RSA-PSS",
      make: async () => {
        const pair = await crypto.subtle.generateKey(rsa, true, ["sign", "verify"]);
        return { privateKey: pair.privateKey, spki: await crypto.subtle.exportKey("spki", pair.publicKey) };
      },
      importAs: rsa,
      sign: { name: "RSA-PSS", saltLength: 32 },
    },
  ];
  const done = [];
  for (const kind of kinds) {
    const pair = await kind.make();
    const publicKey = await crypto.subtle.importKey("spki", pair.spki, kind.importAs, false, ["verify"]);
    const signature = await crypto.subtle.sign(kind.sign, pair.privateKey, message);
    expect(await crypto.subtle.verify(kind.sign, publicKey, signature, message), `${kind.name}: the signature does not verify`);
    expect(!(await crypto.subtle.verify(kind.sign, publicKey, signature, changed)), `${kind.name}: a changed message verifies`);
    done.push(kind.name);
  }
  return done;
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

// ---- the content security policy ---------------------------------------------

await check("content_security_policy", async () => {
  let evalBlocked = false;
  try {
    (0, eval)("1 + 1");
  } catch (error) {
    evalBlocked = error instanceof EvalError;
  }
  expect(evalBlocked, "eval ran");
  const response = await fetch("/", { cache: "no-store" });
  const policy = response.headers.get("Content-Security-Policy") || "";
  const scripts = (policy.split(";").find((d) => d.trim().startsWith("script-src")) || "").trim().split(/\s+/);
  expect(scripts.includes("'self'") && !scripts.includes("'unsafe-inline'") && !scripts.includes("'unsafe-eval'"),
    `policy ${policy}`);
  const frame = document.createElement("iframe");
  frame.style.display = "none";
  const loaded = new Promise((resolve) => (frame.onload = resolve));
  frame.src = "/__selftest__/inline.html";
  document.body.appendChild(frame);
  await loaded;
  const ran = frame.contentWindow.inlineRan;
  frame.remove();
  expect(ran === undefined, "an inline script ran");
  return policy;
});

// ---- the plugins ----------------------------------------------------------------

const home = await ipc.invoke("plugin:path|resolve_directory", { directory: "Home" });
const answerDialogs = (answers) => ipc.invoke("selftest_dialog_answers", { answers });
const writeText = (path, text) =>
  ipc.invoke("plugin:fs|write_text_file", new TextEncoder().encode(text), {
    headers: { path: encodeURIComponent(path), options: "{}" },
  });
const readText = (path) => ipc.invoke("plugin:fs|read_text_file", { path });

await check("app_and_path", async () => {
  expect((await ipc.invoke("plugin:app|version")) === "0.8.1", "version");
  expect((await ipc.invoke("plugin:app|name")) === "Fennowick", "name");
  expect((await ipc.invoke("plugin:app|identifier")) === "com.marlowen.Fennowick", "identifier");
  const data = await ipc.invoke("plugin:path|resolve_directory", { directory: "AppData" });
  expect(data === `${home}/.local/share/com.marlowen.Fennowick`, `AppData is ${data}`);
  const logs = await ipc.invoke("plugin:path|resolve_directory", { directory: "AppLog" });
  const joined = await ipc.invoke("plugin:path|join", { paths: [logs, "Fennowick.log"] });
  expect(joined === `${data}/logs/Fennowick.log`, `log file ${joined}`);
  expect((await ipc.invoke("plugin:path|join", { paths: ["/a", "b", "../c"] })) === "/a/c", "join");
  await ipc.invoke("plugin:log|log", { level: 3, message: "selftest log record", location: "selftest" });
  await ipc.invoke("plugin:log|log", { level: 2, message: "selftest debug record", location: "selftest" });
  return { home, data };
});

await check("fs_scope", async () => {
  const credentials = await readText(`${home}/.aws/credentials`);
  expect(credentials.includes("[default]"), "the AWS credentials were not read");
  const refusals = [
    [readText(`${home}/Downloads/denied.txt`), `forbidden path: ${home}/Downloads/denied.txt`],
    [writeText(`${home}/Downloads/new.txt`, "x"), `forbidden path: ${home}/Downloads/new.txt`],
    [readText(`${home}/.aws/../secret.txt`), `forbidden path: ${home}/.aws/../secret.txt`],
    [readText(`${home}/secret.txt`), `forbidden path: ${home}/secret.txt`],
  ];
  for (const [promise, sentence] of refusals) {
    const reason = await rejection(promise);
    expect(reason === sentence, `refused with ${JSON.stringify(reason)}, expected ${sentence}`);
  }
  return refusals.length;
});

await check("dialog_save_then_write", async () => {
  const target = `${home}/Downloads/saved.txt`;
  await answerDialogs([target]);
  const chosen = await ipc.invoke("plugin:dialog|save", {
    title: "Save the output as a file",
    defaultPath: "saved.txt",
    filters: [{ name: "Text Files", extensions: ["txt"] }],
  });
  expect(chosen === target, `save answered ${chosen}`);
  const text = "héllo ✓\nsecond line";
  await writeText(target, text);
  expect((await readText(target)) === text, "read back another text");
  const bytes = new Uint8Array(await ipc.invoke("plugin:fs|read_file", { path: target }));
  expect(new TextDecoder().decode(bytes) === text, "read_file gave other bytes");
  expect((await ipc.invoke("plugin:fs|exists", { path: target })) === true, "exists");
  const info = await ipc.invoke("plugin:fs|stat", { path: target });
  expect(info.isFile && info.size === bytes.length, JSON.stringify(info));
  // A cancelled dialog answers null.
  expect((await ipc.invoke("plugin:dialog|save", {})) === null, "a cancelled save");
  return chosen;
});

await check("dialog_open_folder", async () => {
  const folder = `${home}/picked`;
  await answerDialogs([folder]);
  const chosen = await ipc.invoke("plugin:dialog|open", { directory: true });
  expect(chosen === folder, `open answered ${chosen}`);
  const names = (await ipc.invoke("plugin:fs|read_dir", { path: folder })).map((e) => e.name).sort();
  expect(JSON.stringify(names) === JSON.stringify(["escape", "inner.txt"]), `entries ${names}`);
  expect((await readText(`${folder}/inner.txt`)) === "inside\n", "inner.txt");
  const reason = await rejection(readText(`${folder}/escape`));
  expect(reason === `forbidden path: ${folder}/escape`, `the link out of the folder: ${JSON.stringify(reason)}`);
  return names;
});

await check("message_dialogs", async () => {
  await answerDialogs(["Ok", "Cancel", "Ok"]);
  const answer = await ipc.invoke("plugin:dialog|message", { message: "hello", title: "Greeting", kind: "warning" });
  expect(answer === "Ok", `message answered ${answer}`);
  const first = await window.confirm("Delete it?");
  const second = await window.confirm("Really?");
  expect(first === false && second === true, `confirm answered ${first}, ${second}`);
  const returned = window.alert("Noted.");
  expect(returned === undefined, "alert returned a value");
  // The alert's dialog is recorded when it shows, after alert() returned.
  const dialogs = await waitFor(async () => {
    const { dialogs: shown } = await ipc.invoke("selftest_seen");
    return shown.some((d) => d.message === "Noted.") && shown;
  }, "the alert's dialog");
  const confirmDialog = dialogs.find((d) => d.message === "Delete it?");
  expect(confirmDialog && JSON.stringify(confirmDialog.buttons) === '["Cancel","OK"]', JSON.stringify(confirmDialog));
  return dialogs.length;
});

await check("opener", async () => {
  await ipc.invoke("plugin:opener|open_url", { url: "https://example.org/docs" });
  await ipc.invoke("plugin:opener|open_url", { url: "mailto:someone@example.org" });
  const reason = await rejection(ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  expect(reason === "Not allowed to open url file:///etc/passwd", `file URL: ${JSON.stringify(reason)}`);
  // A link for a new window is opened by the system; one whose click an
  // earlier handler prevented is left alone.
  const link = document.createElement("a");
  link.href = "https://example.org/clicked";
  link.target = "_blank";
  link.textContent = "link";
  document.body.appendChild(link);
  const click = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
  link.dispatchEvent(click);
  const handled = document.createElement("a");
  handled.href = "https://example.org/handled";
  handled.target = "_blank";
  handled.addEventListener("click", (e) => e.preventDefault());
  document.body.appendChild(handled);
  handled.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
  link.remove();
  handled.remove();
  expect(click.defaultPrevented, "the link click was not taken over");
  await ipc.invoke("plugin:opener|reveal_item_in_dir", { paths: [`${home}/.aws/credentials`] });
  const seen = await waitFor(async () => {
    const now = await ipc.invoke("selftest_seen");
    return now.opened.includes("https://example.org/clicked") && now;
  }, "the clicked link to be opened");
  const expected = ["https://example.org/docs", "mailto:someone@example.org", "https://example.org/clicked"];
  expect(JSON.stringify(seen.opened) === JSON.stringify(expected), `opened ${JSON.stringify(seen.opened)}`);
  expect(seen.revealed[0] === `${home}/.aws/credentials`, `revealed ${seen.revealed}`);
  return seen;
});

await check("clipboard", async () => {
  const rgba = new Uint8Array([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128]);
  await ipc.invoke("plugin:clipboard-manager|write_image", rgba, { headers: { width: "2", height: "2" } });
  const canvas = document.createElement("canvas");
  canvas.width = 3;
  canvas.height = 3;
  canvas.getContext("2d").fillRect(0, 0, 3, 3);
  const png = new Uint8Array(await (await new Promise((resolve) => canvas.toBlob(resolve, "image/png"))).arrayBuffer());
  await ipc.invoke("plugin:clipboard-manager|write_image", png);
  const bad = await rejection(
    ipc.invoke("plugin:clipboard-manager|write_image", rgba, { headers: { width: "3", height: "2" } }));
  expect(bad === "The image's pixels do not match its width and height.", `bad image: ${bad}`);
  const text = "clipboard ✓ text";
  await ipc.invoke("plugin:clipboard-manager|write_text", { text, label: "selftest" });
  const read = await ipc.invoke("plugin:clipboard-manager|read_text");
  expect(read === text, `read back ${JSON.stringify(read)}`);
  return read;
});

await check("window", async () => {
  expect((await ipc.invoke("plugin:window|title")) === "Fennowick", "title");
  await ipc.invoke("plugin:window|set_title", { value: "Fennowick self-test" });
  expect((await ipc.invoke("plugin:window|title")) === "Fennowick self-test", "title after set_title");
  await ipc.invoke("plugin:window|set_title", { value: "Fennowick" });
  const size = await ipc.invoke("plugin:window|inner_size");
  expect(size.width > 0 && size.height > 0, `inner size ${JSON.stringify(size)}`);
  expect((await ipc.invoke("plugin:window|scale_factor")) >= 1, "scale factor");
  expect((await ipc.invoke("plugin:window|is_visible")) === true, "visible");
  const monitors = await ipc.invoke("plugin:window|available_monitors");
  expect(monitors.length >= 1 && monitors[0].size.width === 1600, `monitors ${JSON.stringify(monitors)}`);
  expect((await ipc.invoke("plugin:window|primary_monitor")) !== null, "primary monitor");
  expect(JSON.stringify(await ipc.invoke("plugin:window|get_all_windows")) === '["main"]', "windows");
  const before = await ipc.invoke("plugin:window|is_maximized");
  await ipc.invoke("plugin:window|internal_toggle_maximize");
  await ipc.invoke("plugin:window|internal_toggle_maximize");
  expect(typeof before === "boolean", "is_maximized");
  return { size, monitors: monitors.length };
});

// What a shown approval asks of the desktop: the window is marked for
// attention unless it has the focus.
await check("attention", async () => {
  const seen = await ipc.invoke("selftest_attention");
  expect(seen !== null && seen.urgent === !seen.active, `the window after the request: ${JSON.stringify(seen)}`);
  return seen;
});

// The update server of the smoke test offers version 9.0.0; a first manifest
// carries a signature for other bytes and must install nothing.
await check("updater", async () => {
  const endpoint = (await ipc.invoke("selftest_seen")).updater_endpoint;
  const install = async () => {
    const update = await ipc.invoke("plugin:updater|check", {});
    expect(update && update.version === "9.0.0" && update.currentVersion === "0.8.1", JSON.stringify(update));
    const events = [];
    let ended;
    const done = new Promise((resolve) => (ended = resolve));
    const id = ipc.transformCallback((p) => {
      events.push(p);
      if (p.end) ended();
    });
    try {
      await ipc.invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: `__CHANNEL__:${id}` });
      await until("the end of the update's events", done);
      return { update, events };
    } catch (reason) {
      // The channel ends whether the download failed or not.
      await until("the end of the update's events", done);
      throw reason;
    } finally {
      ipc.unregisterCallback(id);
    }
  };
  const rejected = await rejection(install());
  expect(/signature does not verify/.test(String(rejected)), `the bad update: ${rejected}`);
  await ipc.invoke("selftest_update_endpoint", { endpoint: endpoint.replace("bad.json", "good.json") });
  const { update, events } = await install();
  events.forEach((p, i) => expect(p.index === i, `event ${i} carried index ${p.index}`));
  const messages = events.filter((p) => !p.end).map((p) => p.message);
  expect(messages[0].event === "Started" && messages[0].data.contentLength > 0, JSON.stringify(messages[0]));
  expect(messages[messages.length - 1].event === "Finished", "the last event is not Finished");
  const received = messages.filter((m) => m.event === "Progress").reduce((sum, m) => sum + m.data.chunkLength, 0);
  expect(received === messages[0].data.contentLength, `received ${received} of ${messages[0].data.contentLength}`);
  expect(events[events.length - 1].end === true, "no end marker");
  return { version: update.version, events: messages.length };
});

// Asked for by the smoke test once: the restart happens after this run's
// result is written, and the program started anew runs the checks again.
await check("process_restart", async () => {
  const next = await ipc.invoke("selftest_restart_plan");
  if (next === null) return "not asked";
  expect((await ipc.invoke("plugin:process|restart")) === null, "restart answered");
  return `restarting; the next run writes ${next}`;
});

await check("interface", async () => {
  const root = document.getElementById("root");
  expect(root, "the entry page has no #root element");
  await waitFor(() => root.childElementCount > 0, "the interface to render into #root");
  return { title: document.title, children: root.childElementCount };
});

await check("window_icon", async () => {
  // The icon is among the embedded interface's files.
  if (!document.querySelector("[data-testid=sidebar]")) return "no interface";
  const { window_icons: icons } = await ipc.invoke("selftest_seen");
  expect(Array.isArray(icons) && icons.includes(32), `the window's icons: ${JSON.stringify(icons)}`);
  return icons;
});

// The window stays on its own origin: a script that sends it elsewhere is
// refused, and the page carries on.
await check("outside_navigation", async () => {
  const before = location.href;
  const target = "http://127.0.0.1:65531/outside-page";
  location.assign(target);
  const seen = await waitFor(async () => {
    const now = await ipc.invoke("selftest_seen");
    return now.refused.includes(target) && now;
  }, "the navigation to be refused");
  expect(location.href === before, `the window went to ${location.href}`);
  return seen.refused;
});

// A second launch raises this window and ends; what this window keeps stays.
await check("single_instance", async () => {
  localStorage.setItem("fennowick-selftest-instance", "first");
  const launch = await until("the second launch to end", () => ipc.invoke("selftest_second_launch"));
  expect(launch.code === 0, `the second launch ended with ${launch.code}: ${launch.output}`);
  expect(/already running/.test(launch.output), `the second launch said ${JSON.stringify(launch.output)}`);
  expect(launch.raised >= 1, "the window was not asked to come to the front");
  expect(localStorage.getItem("fennowick-selftest-instance") === "first", "the first window's storage changed");
  return launch;
});

const shots = [];
const screenshot = async (name) =>
  shots.push(await until(`the screenshot ${name}`, () => ipc.invoke("selftest_screenshot", { name })));
const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const sidebarWidth = () => document.querySelector("[data-testid=sidebar]").getBoundingClientRect().width;

// Screenshots of the shell: the sidebar with its icons, rail mode, and the
// System section of the settings with its copy buttons.
await check("shell_screenshots", async () => {
  if (!document.querySelector("[data-testid=sidebar]")) return "no interface";
  const icons = [...document.querySelectorAll("[data-testid=sidebar] [data-entry] [data-icon]")].map((e) =>
    e.getAttribute("data-icon"));
  expect(icons.length > 10 && new Set(icons).size === icons.length, `the sidebar's icons: ${icons}`);
  await screenshot("sidebar");

  document.querySelector('[aria-label="Collapse sidebar"]').click();
  await waitFor(() => sidebarWidth() <= 70, "rail mode");
  await frames();
  await screenshot("rail");
  const expand = document.querySelector('[aria-label="Expand sidebar"]');
  await waitFor(() => !expand.disabled, "the rail button");
  expand.click();
  await waitFor(() => sidebarWidth() >= 250, "the full sidebar");

  document.querySelector("[data-testid=open-settings]").click();
  await waitFor(() => document.querySelector("[data-testid=settings-dialog]"), "the settings dialog");
  [...document.querySelectorAll("[data-testid=settings-dialog] [role=tab]")].find((t) => t.textContent.includes("System")).click();
  const summary = () => document.querySelector("[data-testid=install-summary]");
  await waitFor(() => summary() && summary().textContent !== "…", "the install summary");
  const copies = [...document.querySelectorAll('[data-testid=settings-dialog] button[title^="Copy"]')];
  expect(copies.length >= 3 && copies.every((b) => b.querySelector("svg")), `${copies.length} copy buttons with icons`);
  const copy = copies.find((b) => b.title === "Copy");
  copy.click();
  await waitFor(() => copy.querySelector(".lucide-check"), "the copied mark");
  const copied = await ipc.invoke("plugin:clipboard-manager|read_text");
  expect(copied === summary().textContent, `the clipboard holds ${JSON.stringify(copied)}`);
  await frames();
  await screenshot("settings-system");
  [...document.querySelectorAll("[data-testid=settings-dialog] button")].find((b) => b.textContent === "Close").click();
  return [...shots];
});

// The page sizes in which every tool page is checked and photographed in
// each theme; none when the smoke test did not ask.
const lookSizes = await ipc.invoke("selftest_look_sizes");
const toolPages = window.__FENNOWICK_TOOL_PAGES__ || [];
// Opens a tool as any page would and waits until its page has loaded (a page
// whose code is still loading shows a [data-tool-loading] notice).
async function openTool(id) {
  window.dispatchEvent(new CustomEvent("fennowick:open-tool", { detail: { tool: id } }));
  const shown = () => document.querySelector(`[data-tool-page="${id}"]`);
  await waitFor(
    () => shown() && shown().childElementCount > 1 && !shown().querySelector("[data-tool-loading]"),
    `the page of ${id}`,
  );
  await document.fonts.ready;
  await frames();
}

// Every tool that has a page: opened, rendered without a page error, and
// photographed (here when no look was asked for, else in every size and theme below).
const unopened = new Set();
await check("tool_pages", async () => {
  if (!document.querySelector("[data-testid=sidebar]")) return "no interface";
  const errors = [];
  const onError = (e) => errors.push(String((e.error && e.error.message) || e.message));
  const onRejection = (e) => errors.push(String((e.reason && e.reason.message) || e.reason));
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  const failed = {};
  try {
    for (const id of toolPages) {
      const before = errors.length;
      try {
        await openTool(id);
        if (lookSizes.length === 0) await screenshot(`tool-${id}`);
      } catch (error) {
        failed[id] = String(error.message || error);
        unopened.add(id);
        continue;
      }
      if (errors.length > before) failed[id] = errors.slice(before).join("; ");
    }
  } finally {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  }
  expect(Object.keys(failed).length === 0, `pages that failed: ${JSON.stringify(failed)}`);
  return toolPages;
});

// How every tool page looks in the real window, in the light and the dark
// theme at each asked size: the browser tests' checks (no two controls
// overlap, none is cut off or leaves the window, every text reads at 4.5:1,
// no character shows as an empty box) on the page and, once per size and
// theme, on the sidebar, then a screenshot tool-ID-THEME-WxH. A fault names
// the theme, the size, the page and the elements.
const CONTRAST_MINIMUM = 4.5;
const setTheme = async (theme) => {
  const root = document.documentElement;
  if (!root.classList.contains(theme)) document.querySelector("[data-testid=theme-toggle]").click();
  await waitFor(() => root.classList.contains(theme) && getComputedStyle(root).colorScheme === theme, `the ${theme} theme`);
  await frames();
};
const setPageSize = async ({ width, height }) => {
  await ipc.invoke("selftest_window_size", { width, height });
  await waitFor(() => innerWidth === width && innerHeight === height, `a page of ${width}x${height}`);
  await frames();
};
// What the look checks report, as lines naming where they were found; the
// texts and characters measured are counted in `seen`.
function lookFaults(where, selector, { layout }, seen) {
  const lines = [];
  if (layout) for (const fault of layoutFaults(selector)) lines.push(`${where}: ${fault}`);
  const contrast = lowContrast(selector, CONTRAST_MINIMUM);
  for (const f of contrast.found) lines.push(`${where}: text "${f.text}" at ${f.ratio}:1 (${f.color}) in ${f.where}`);
  const glyphs = missingGlyphs(selector);
  for (const f of glyphs.found) lines.push(`${where}: ${f.code} "${f.char}" has no glyph in ${f.font} (${f.where})`);
  seen.texts += contrast.measured;
  seen.characters += glyphs.measured;
  return lines;
}

// The checks themselves find what they look for in this engine: two
// overlapping buttons, one out of the window, one without its label, a box
// wider than its area, a text cut with an ellipsis, a line cut off by a box of
// fixed height (and not one cut on purpose or in a box that scrolls), a faint text, one that pulses
// down to faint and a character no font has, and pass a plain text with
// accents and arrows.
await check("look_checks", async () => {
  if (lookSizes.length === 0) return "not asked";
  const findings = lookFixtureFindings();
  expect(findings.overlap.some((f) => /overlaps/.test(f)), `layout: ${JSON.stringify(findings.overlap)}`);
  expect(findings.offWindow.some((f) => /leaves the window/.test(f)), `layout: ${JSON.stringify(findings.offWindow)}`);
  expect(findings.noLabel.some((f) => /shows no label/.test(f)), `layout: ${JSON.stringify(findings.noLabel)}`);
  expect(findings.wide.some((f) => /the page is 300 px wide/.test(f)), `layout: ${JSON.stringify(findings.wide)}`);
  expect(
    findings.cut.some((f) => /"Los Angeles" is cut short/.test(f)) && findings.cut.some((f) => /"= Sunday" runs past its box/.test(f)),
    `layout: ${JSON.stringify(findings.cut)}`,
  );
  expect(findings.clip.length === 1 && /^"Second line" is cut off \(y\) by /.test(findings.clip[0]), `layout: ${JSON.stringify(findings.clip)}`);
  expect(JSON.stringify(findings.faint) === '["faint","pulse"]', `contrast: ${JSON.stringify(findings.faint)}`);
  expect(JSON.stringify(findings.missing) === '["U+0378"]', `glyphs: ${JSON.stringify(findings.missing)}`);
  return findings;
});

await check("page_look", async () => {
  if (!document.querySelector("[data-testid=sidebar]")) return "no interface";
  if (lookSizes.length === 0) return "not asked";
  const start = { width: innerWidth, height: innerHeight };
  const faults = [];
  const seen = { screenshots: 0, texts: 0, characters: 0 };
  for (const theme of ["light", "dark"]) {
    await setTheme(theme);
    for (const size of lookSizes) {
      await setPageSize(size);
      const step = `${theme} ${size.width}x${size.height}`;
      faults.push(...lookFaults(`${step} sidebar`, "[data-testid=sidebar]", { layout: false }, seen));
      for (const id of toolPages) {
        if (unopened.has(id)) continue;
        await openTool(id);
        faults.push(...lookFaults(`${step} ${id}`, "[data-testid=main]", { layout: true }, seen));
        await screenshot(`tool-${id}-${theme}-${size.width}x${size.height}`);
        seen.screenshots++;
      }
    }
  }
  await setPageSize(start);
  // The next start takes the theme of the system again.
  localStorage.removeItem("fennowick-theme");
  expect(faults.length === 0, `${faults.length} faults:\n${faults.join("\n")}`);
  expect(seen.texts > 0 && seen.characters > 0, `the checks measured nothing: ${JSON.stringify(seen)}`);
  return seen;
});

// The pages whose bars are the most crowded at the largest text size, set
// through the settings as a user would, checked and photographed at the
// smallest window size (tool-ID-x-large), then the text size set back.
const chooseTextSize = async (label, value) => {
  document.querySelector("[data-testid=open-settings]").click();
  await waitFor(() => document.querySelector("[data-testid=settings-dialog]"), "the settings dialog");
  [...document.querySelectorAll("[data-testid=settings-dialog] [role=tab]")].find((t) => t.textContent.includes("General")).click();
  const size = () =>
    [...document.querySelectorAll('[data-testid=settings-dialog] [role=radiogroup][aria-label="Text size"] [role=radio]')].find((b) =>
      b.textContent.includes(label));
  await waitFor(size, `the text size ${label}`);
  size().click();
  await waitFor(() => document.documentElement.dataset.fontSize === value, `the text size ${value}`);
  [...document.querySelectorAll("[data-testid=settings-dialog] button")].find((b) => b.textContent === "Close").click();
  await waitFor(() => !document.querySelector("[data-testid=settings-dialog]"), "the settings dialog closed");
  await document.fonts.ready;
  await frames();
};
await check("largest_text_size", async () => {
  if (!document.querySelector("[data-testid=sidebar]")) return "no interface";
  if (lookSizes.length === 0) return "not asked";
  const start = { width: innerWidth, height: innerHeight };
  const before = document.documentElement.dataset.fontSize;
  const faults = [];
  await setPageSize(lookSizes[0]);
  await chooseTextSize("Extra large", "x-large");
  try {
    for (const id of ["json-formatter", "grok-tester"]) {
      await openTool(id);
      for (const fault of layoutFaults("[data-testid=main]")) faults.push(`${id}: ${fault}`);
      await screenshot(`tool-${id}-x-large`);
    }
  } finally {
    await chooseTextSize("Normal", before || "medium");
    await setPageSize(start);
  }
  expect(faults.length === 0, `${faults.length} faults at the largest text size:\n${faults.join("\n")}`);
  return "json-formatter and grok-tester";
});

const passed = Object.values(checks).every((c) => c.ok);
return JSON.stringify({ passed, checks });
