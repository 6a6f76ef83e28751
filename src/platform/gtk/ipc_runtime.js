// The page's end of the window's command channel. The shell injects this
// script at document start into the application's own top-level pages only
// (never into frames), with this launch's invoke key written in. The key
// stays inside this closure; the page gets window.__FENNOWICK_IPC__:
//
//   invoke(cmd, args = {}, options = {}) -> Promise
//     args: a plain object, sent as JSON; or raw bytes (ArrayBuffer, a typed
//     array or an array of byte values), sent as application/octet-stream,
//     in which case options.headers ({name: text}) carry the parameters.
//     Resolves with the parsed result (null for an empty one); rejects with
//     the parsed rejection, which for every command is an English sentence.
//   transformCallback(fn, once = false) -> id
//     registers a callback for a channel; a channel travels in the arguments
//     as the text "__CHANNEL__:" + id. `once` drops it after one call.
//   unregisterCallback(id)
//   channel(id, payload)                       (called by the shell)
//     hands {message, index} or the end marker {end: true, index} to the
//     callback, in the order the shell sent them: a large message that the
//     shell parks for fetching (channelFetch) holds back those behind it.
//   listen(name, fn) -> unlisten function
//     fn receives {event, id, payload} for each global event of that name.
//   event(name, payload)                       (called by the shell)
//
// The interface's own bridge builds on these; keep this file small.
(() => {
  "use strict";
  if (window.__FENNOWICK_IPC__) return;

  const KEY = "@FENNOWICK_INVOKE_KEY@";
  const ORIGIN = "fennowick://localhost";
  // Captured now, so that page code that wraps fetch cannot see the key.
  const send = window.fetch.bind(window);

  const rethrowLater = (error) => setTimeout(() => { throw error; }, 0);

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
  }

  async function invoke(cmd, args = {}, options = {}) {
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
    const text = await response.text();
    if (response.status === 200) return text === "" ? null : JSON.parse(text);
    if (response.status === 400) {
      let reason = text;
      try { reason = JSON.parse(text); } catch (_) { /* keep the text */ }
      throw reason;
    }
    throw text || `The command ${cmd} failed with status ${response.status}.`;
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

  // Per channel, the delivery still waiting for a fetched message; whatever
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

  function channelFetch(id, index, n, kind) {
    const fetched = send(ORIGIN + "/ipc-message/" + n, {
      headers: { "Fennowick-Invoke-Key": KEY },
      cache: "no-store",
    }).then((response) => {
      if (!response.ok) throw new Error(`Channel message ${index} of channel ${id} could not be fetched.`);
      return kind === "bytes"
        ? response.arrayBuffer().then((buffer) => ({ message: new Uint8Array(buffer), index }))
        : response.json();
    });
    enqueue(id, fetched);
  }

  const listeners = new Map();
  let nextListener = 1;

  function listen(name, fn) {
    const id = nextListener++;
    let forName = listeners.get(name);
    if (!forName) listeners.set(name, (forName = new Map()));
    forName.set(id, fn);
    return () => {
      forName.delete(id);
    };
  }

  function event(name, payload) {
    const forName = listeners.get(name);
    if (!forName) return;
    for (const [id, fn] of [...forName]) {
      try {
        fn({ event: name, id, payload });
      } catch (error) {
        rethrowLater(error);
      }
    }
  }

  Object.defineProperty(window, "__FENNOWICK_IPC__", {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      channel,
      channelFetch,
      listen,
      event,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
