// The page's end of the command channel. The window shell injects this
// script at document start into the application's own top-level pages only
// (never into frames); the development transport serves it to its top-level
// pages.
// In the window this launch's invoke key is written in and stays inside this
// closure; the development transport's runtime carries none. The page gets window.__FENNOWICK_IPC__:
//
//   invoke(cmd, args = {}, options = {}) -> Promise
//     args: a plain object, sent as JSON; or raw bytes (ArrayBuffer, a typed
//     array or an array of byte values), sent as application/octet-stream,
//     in which case options.headers ({name: text}) carry the parameters.
//     Resolves with the parsed result (null for an empty one), or an
//     ArrayBuffer for a command that answers bytes; rejects with the parsed
//     rejection, which for every command is an English sentence.
//   transformCallback(fn, once = false) -> id
//     registers a callback: a channel travels in the arguments as the text
//     "__CHANNEL__:" + id, an event listener's handler as the id itself.
//     `once` drops it after one call.
//   unregisterCallback(id)
//   channel(id, payload)                       (called by the shell)
//     hands a payload to the callback ({message, index} or the end marker
//     {end: true, index} for a channel), in the order the back end sent them:
//     a large payload that the shell parks for fetching (channelFetch) holds
//     back those behind it.
//
// Ordering a channel's messages by index is the interface's bridge's work;
// keep this file small.
(() => {
  "use strict";
  if (window.__FENNOWICK_IPC__) return;

  const KEY = "@FENNOWICK_INVOKE_KEY@";
  // "window": the window's private scheme; "socket": the development
  // transport (HTTP for calls, a WebSocket for what the back end sends).
  const TRANSPORT = "@FENNOWICK_TRANSPORT@";
  const ORIGIN = TRANSPORT === "window" ? "fennowick://localhost" : window.location.origin;
  // Captured now, so that page code that wraps fetch cannot see the key.
  const send = window.fetch.bind(window);

  const rethrowLater = (error) => setTimeout(() => { throw error; }, 0);

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
  }

  const callbacks = new Map();
  let nextCallback = 1;

  function transformCallback(fn, once = false) {
    const id = nextCallback++;
    callbacks.set(id, { fn, once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function dispatch(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(payload);
    } catch (error) {
      rethrowLater(error);
    }
  }

  // Per callback, the delivery still waiting for a fetched payload; whatever
  // arrives meanwhile queues behind it.
  const pending = new Map();

  function enqueue(id, payload) {
    const before = pending.get(id) || Promise.resolve();
    const done = before
      .then(() => payload)
      .then((p) => dispatch(id, p), (error) => rethrowLater(error));
    pending.set(id, done);
    done.then(() => {
      if (pending.get(id) === done) pending.delete(id);
    });
  }

  function channel(id, payload) {
    if (pending.has(id)) enqueue(id, payload);
    else dispatch(id, payload);
  }

  // A large message or answer the back end parked: fetched once.
  function fetchParked(n, kind) {
    const headers = TRANSPORT === "window" ? { "Fennowick-Invoke-Key": KEY } : {};
    return send(ORIGIN + "/ipc-message/" + n, { headers, cache: "no-store" }).then((response) => {
      if (!response.ok) throw new Error(`Message ${n} could not be fetched.`);
      return kind === "bytes" ? response.arrayBuffer() : response.json();
    });
  }

  function channelFetch(id, index, n, kind) {
    const fetched = fetchParked(n, kind).then(
      (value) => (kind === "bytes" ? { message: new Uint8Array(value), index } : value),
      () => { throw new Error(`Message ${index} for callback ${id} could not be fetched.`); });
    enqueue(id, fetched);
  }

  // The development transport: calls, answers and everything the back end
  // sends travel over one WebSocket to the loopback server. Frames:
  //   page → back end, text:   {id, cmd, args}
  //   page → back end, binary: u32 length, {id, cmd, headers}, bytes
  // The socket carries no key: the server let it open only for a page of its
  // own origin that holds the login cookie.
  //   back end → page, text:   {page} once, {reply, ok, value}, {callback, payload};
  //                            over 1 MiB: {reply, ok, fetch, kind}, {callback, fetch, index, kind}
  //                            (the page fetches /ipc-message/<fetch> once)
  //   back end → page, binary: 1, u32 channel, u64 index, bytes (a channel's bytes)
  //                            2, u32 call id, bytes (a command's answer in bytes)
  let socketReady = null;
  const replies = new Map();
  let nextCall = 1;

  function openSocket() {
    socketReady = new Promise((resolve, reject) => {
      const socket = new WebSocket(ORIGIN.replace(/^http/, "ws") + "/__fennowick__/socket");
      socket.binaryType = "arraybuffer";
      let open = false;
      socket.onmessage = (event) => {
        if (typeof event.data === "string") {
          const frame = JSON.parse(event.data);
          if (frame.page !== undefined && !open) {
            open = true;
            resolve(socket);
          } else if (frame.reply !== undefined) {
            const waiting = replies.get(frame.reply);
            replies.delete(frame.reply);
            if (!waiting) return;
            if (frame.fetch === undefined) {
              (frame.ok ? waiting.resolve : waiting.reject)(frame.value);
              return;
            }
            fetchParked(frame.fetch, frame.kind).then(
              (value) => (frame.ok ? waiting.resolve : waiting.reject)(value), waiting.reject);
          } else if (frame.callback !== undefined) {
            if (frame.fetch !== undefined) channelFetch(frame.callback, frame.index, frame.fetch, frame.kind);
            else channel(frame.callback, frame.payload);
          }
          return;
        }
        const view = new DataView(event.data);
        if (view.getUint8(0) === 1) {
          const id = view.getUint32(1);
          const index = Number(view.getBigUint64(5));
          channel(id, { message: new Uint8Array(event.data.slice(13)), index });
        } else if (view.getUint8(0) === 2) {
          const call = view.getUint32(1);
          const waiting = replies.get(call);
          replies.delete(call);
          if (waiting) waiting.resolve(event.data.slice(5));
        }
      };
      socket.onclose = () => {
        const lost = "The connection to the back end was lost; reload the page.";
        if (!open) reject("The back end's development transport could not be reached.");
        for (const waiting of replies.values()) waiting.reject(lost);
        replies.clear();
        socketReady = Promise.reject(lost);
        socketReady.catch(() => {});
      };
    });
    socketReady.catch(() => {});
  }

  async function invokeOverSocket(cmd, args, options) {
    const socket = await socketReady;
    const id = nextCall++;
    const answer = new Promise((resolve, reject) => replies.set(id, { resolve, reject }));
    if (isBytes(args)) {
      const bytes = Array.isArray(args) ? Uint8Array.from(args) : args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      const head = new TextEncoder().encode(
        JSON.stringify({ id, cmd, headers: (options && options.headers) || {} }));
      const frame = new Uint8Array(4 + head.length + bytes.length);
      new DataView(frame.buffer).setUint32(0, head.length);
      frame.set(head, 4);
      frame.set(bytes, 4 + head.length);
      socket.send(frame);
    } else {
      socket.send(JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
    }
    return answer;
  }

  if (TRANSPORT === "socket") {
    // A frame of the application's own origin gets nothing.
    if (window.top !== window) return;
    openSocket();
  }

  async function invoke(cmd, args = {}, options = {}) {
    if (TRANSPORT === "socket") return invokeOverSocket(cmd, args, options);
    const headers = new Headers((options && options.headers) || {});
    let body;
    if (isBytes(args)) {
      body = Array.isArray(args) ? Uint8Array.from(args) : args;
      headers.set("Content-Type", "application/octet-stream");
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers.set("Content-Type", "application/json");
    }
    headers.set("Fennowick-Invoke-Key", KEY);
    const response = await send(ORIGIN + "/ipc/" + encodeURIComponent(cmd), {
      method: "POST",
      headers,
      body,
      cache: "no-store",
    });
    if (response.status === 200 && response.headers.get("Content-Type") === "application/octet-stream") {
      return response.arrayBuffer();
    }
    const text = await response.text();
    if (response.status === 200) return text === "" ? null : JSON.parse(text);
    if (response.status === 400) {
      let reason = text;
      try { reason = JSON.parse(text); } catch (_) { /* keep the text */ }
      throw reason;
    }
    throw text || `The command ${cmd} failed with status ${response.status}.`;
  }

  Object.defineProperty(window, "__FENNOWICK_IPC__", {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      channel,
      channelFetch,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
