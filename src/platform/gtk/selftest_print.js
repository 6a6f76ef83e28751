// The print-window checks, run by the shell in the main window's page
// instead of the facility checks when FENNOWICK_SELFTEST_CHECKS=print. This
// is the body of an async function answering {passed, checks}. A note is
// checked for grammar, printed through its own print window into
// <result>.note.pdf (the test reads that file with pdftotext and pdfinfo),
// and a hostile note proves that a print window's page can call nothing but
// saving and closing itself.
const inWindow = (label, script) => ipc.invoke("selftest_window_script", { label, script });

// Waits until the print page of the window has run its own script.
function printPageReady(label) {
  return waitFor(
    async () =>
      (await inWindow(
        label,
        "return location.pathname === '/print.html' && document.readyState === 'complete' && document.title !== 'Note';",
      )) === true,
    `the page of ${label}`,
  );
}

// Clicks Save PDF and waits for the button to come back.
const clickSave = `
  const save = document.getElementById("save");
  save.click();
  await new Promise((resolve) => {
    const poll = () => (save.disabled ? setTimeout(poll, 20) : resolve());
    setTimeout(poll, 20);
  });
  const status = document.getElementById("status");
  return { text: status.textContent, error: status.classList.contains("error"), tip: status.title };
`;

const output = await ipc.invoke("selftest_output");
const library = `${output}.library`;
const pdf = `${output}.note.pdf`;

const markdown = [
  "# Weekly notes",
  "",
  "The team shipped teh release on time.",
  "",
  "Run `kubectl get pods` before the review.",
].join("\n");

// A small red square as a PNG.
const png =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAF0lEQVR4nGP4z8BAEiJN9aiGUQ1DSgMAkPn/Afnh+ngAAAAASUVORK5CYII=";
const noteHtml = [
  "<h1>Weekly notes</h1>",
  "<p>The team shipped the release on time.</p>",
  "<h2>Numbers</h2>",
  "<table><thead><tr><th>Service</th><th>Latency</th></tr></thead>",
  "<tbody><tr><td>gateway</td><td>41 ms</td></tr><tr><td>billing</td><td>87 ms</td></tr></tbody></table>",
  '<pre><code><span class="tok-keyword">const</span> answer = 42;</code></pre>',
  `<p><img alt="red square" src="${png}" width="64" height="64"></p>`,
  "<p>Closing words &lt;/script&gt; stay text.</p>",
].join("");

await check("grammar", async () => {
  const args = { root: library, text: markdown, kind: "markdown", dialect: "British", off: [], on: [] };
  await ipc.invoke("notes_grammar_warm", { dialect: "British" });
  const findings = await ipc.invoke("notes_grammar_check", args);
  const spelling = findings.filter((f) => f.kind === "Spelling").map((f) => f.text);
  expect(JSON.stringify(spelling) === '["teh"]', `spelling findings ${JSON.stringify(findings)}`);
  const teh = findings.find((f) => f.text === "teh");
  expect(markdown.slice(teh.from, teh.to) === "teh", `offsets ${teh.from}..${teh.to}`);
  expect(teh.suggestions[0] === "the", `suggestions ${teh.suggestions}`);
  await ipc.invoke("notes_grammar_add_word", { root: library, word: "teh" });
  const after = await ipc.invoke("notes_grammar_check", args);
  expect(!after.some((f) => f.kind === "Spelling"), `after adding: ${JSON.stringify(after)}`);
  return findings.length;
});

await check("print_only_from_print_windows", async () => {
  const save = await rejection(ipc.invoke("notes_print_save", { title: "x" }));
  expect(save === "Only a print window can save a PDF.", `save answered ${save}`);
  const close = await rejection(ipc.invoke("notes_print_close"));
  expect(close === "Only a print window can close itself this way.", `close answered ${close}`);
  return [save, close];
});

await check("print_window", async () => {
  expect((await ipc.invoke("notes_print", { title: "Weekly notes", html: noteHtml })) === null, "notes_print");
  await printPageReady("print-0");
  const windows = await ipc.invoke("selftest_windows");
  const win = windows.find((w) => w.label === "print-0");
  expect(win && win.title === "Weekly notes - Save PDF", `windows ${JSON.stringify(windows)}`);
  const page = await inWindow(
    "print-0",
    "return { title: document.title, bar: document.getElementById('title').textContent," +
      " rows: document.querySelectorAll('#page tr').length, image: document.querySelector('#page img').complete };",
  );
  expect(page.title === "Weekly notes" && page.bar === "Weekly notes", JSON.stringify(page));
  expect(page.rows === 3 && page.image === true, JSON.stringify(page));
  return page;
});

await check("print_cancel_and_refusal", async () => {
  await ipc.invoke("selftest_dialog_answers", { answers: [null, "relative/summary"] });
  const cancelled = await inWindow("print-0", clickSave);
  expect(cancelled.text === "" && !cancelled.error, `cancelled: ${JSON.stringify(cancelled)}`);
  const refused = await inWindow("print-0", clickSave);
  const sentence = "Cannot save there: relative/summary is not a local file path.";
  expect(refused.text === sentence && refused.error, `refused: ${JSON.stringify(refused)}`);
  return [cancelled, refused];
});

await check("print_save", async () => {
  // Chosen without an extension: saved with ".pdf" added.
  await ipc.invoke("selftest_dialog_answers", { answers: [pdf.slice(0, -4)] });
  const status = await inWindow("print-0", clickSave);
  expect(status.text === `Saved to ${pdf}` && !status.error, `status ${JSON.stringify(status)}`);
  expect(status.tip === status.text, "the status is its own tooltip");
  const seen = await ipc.invoke("selftest_seen");
  const dialog = seen.dialogs[seen.dialogs.length - 1];
  expect(dialog.type === "save" && dialog.title === "Save PDF" && dialog.parent === "print-0", JSON.stringify(dialog));
  return status.text;
});

await check("print_close", async () => {
  // Clicked after the script has answered: the window goes away with its page.
  await inWindow("print-0", "setTimeout(() => document.getElementById('close').click(), 50); return true;");
  await waitFor(async () => !(await ipc.invoke("selftest_windows")).some((w) => w.label === "print-0"), "print-0 to close");
  return true;
});

await check("hostile_note", async () => {
  const hostile =
    "<p>Hostile</p>" +
    "<img src=\"data:,x\" onerror=\"document.title='img ran'; window.__FENNOWICK_IPC__.invoke('selftest_emit', {event: 'hostile', payload: 1})\">" +
    "<script>document.title = 'script ran';</script>" +
    '<svg onload="document.title=\'svg ran\'"></svg>';
  await ipc.invoke("notes_print", { title: "Hostile", html: hostile });
  await printPageReady("print-1");
  // Once the note's image has failed (it is then complete), a task later
  // every handler the note could start has had its turn.
  const page = await inWindow(
    "print-1",
    "await new Promise((r) => { const poll = () => [...document.images].every((i) => i.complete) ?" +
      " setTimeout(r, 0) : setTimeout(poll, 20); poll(); });" +
      " return { title: document.title, html: window.__FENNOWICK_PRINT__.html, hasIpc: typeof window.__FENNOWICK_IPC__ };",
  );
  expect(page.title === "Hostile", `a handler of the note ran: ${page.title}`);
  expect(page.html === hostile, "the note's HTML did not arrive whole");
  // Whatever runs in a print window can call nothing but save and close.
  const calls = await inWindow(
    "print-1",
    `const ipc = window.__FENNOWICK_IPC__;
     const out = {};
     for (const [cmd, args] of [
       ["selftest_emit", { event: "hostile", payload: 1 }],
       ["notes_list", { root: "/", section: "Notes" }],
       ["notes_print", { title: "again", html: "" }],
       ["kv_get", { namespace: "x", key: "y" }],
       ["plugin:fs|read_text_file", { path: "/etc/passwd" }],
       ["plugin:event|listen", { event: "kv-changed", target: { kind: "Any" }, handler: 1 }],
     ]) {
       try {
         await ipc.invoke(cmd, args);
         out[cmd] = "resolved";
       } catch (reason) {
         out[cmd] = String(reason);
       }
     }
     return out;`,
  );
  for (const [cmd, answer] of Object.entries(calls)) {
    expect(answer === `Command ${cmd} is not available in a print window.`, `${cmd} answered ${answer}`);
  }
  const windows = await ipc.invoke("selftest_windows");
  expect(!windows.some((w) => w.label === "print-2"), "the print window opened another");
  await inWindow("print-1", "setTimeout(() => window.__FENNOWICK_IPC__.invoke('notes_print_close'), 50); return true;");
  await waitFor(async () => !(await ipc.invoke("selftest_windows")).some((w) => w.label === "print-1"), "print-1 to close");
  return calls;
});

// A note whose every kind of outside load points at the test's listener,
// which must receive nothing; nor may the page leave for it.
const listener = await ipc.invoke("selftest_listener");
if (listener) {
  await check("print_loads_nothing_from_outside", async () => {
    const at = (name) => `${listener}/${name}`;
    const note = [
      "<p>Outside</p>",
      `<img src="${at("img")}">`,
      `<img src="data:image/png;base64,${png.split(",")[1]}" srcset="${at("srcset")} 2x">`,
      `<picture><source srcset="${at("picture")}"><img src="${at("picture-img")}"></picture>`,
      `<video poster="${at("poster")}" src="${at("video")}"></video>`,
      `<audio src="${at("audio")}"></audio>`,
      `<div style="background-image: url(${at("css-background")})">x</div>`,
      `<style>p { background: url(${at("style-element")}) }</style>`,
      `<link rel="stylesheet" href="${at("link")}"><link rel="prefetch" href="${at("prefetch")}">`,
      `<svg width="4" height="4"><image href="${at("svg-image")}" width="4" height="4"/></svg>`,
      `<iframe src="${at("iframe")}"></iframe><object data="${at("object")}"></object>`,
      `<input type="image" src="${at("input")}">`,
      `<meta http-equiv="refresh" content="0;url=${at("refresh")}">`,
    ].join("");
    await ipc.invoke("notes_print", { title: "Outside", html: note });
    await printPageReady("print-2");
    // The load is over (every subresource tried); the page is still ours.
    const state = await inWindow(
      "print-2",
      "await new Promise((r) => setTimeout(r, 0)); return { path: location.pathname, ready: document.readyState };",
    );
    expect(state.path === "/print.html" && state.ready === "complete", JSON.stringify(state));
    await inWindow("print-2", "setTimeout(() => window.__FENNOWICK_IPC__.invoke('notes_print_close'), 50); return true;");
    await waitFor(async () => !(await ipc.invoke("selftest_windows")).some((w) => w.label === "print-2"), "print-2 to close");
    return state;
  });
}

const passed = Object.values(checks).every((c) => c.ok);
return JSON.stringify({ passed, checks });
