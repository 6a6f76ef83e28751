// End-to-end: the drawing frame (/excalidraw.html) in Chromium, served by the
// real back end through the development transport, driven by a host frame
// that speaks its message protocol.
//
//   node webui/e2e/drawing.e2e.mjs PATH/TO/fennowick-dev-test
import assert from "node:assert/strict";
import { join } from "node:path";
import { runE2E, WAIT } from "./harness.mjs";

const screenshots = process.env.FENNOWICK_E2E_SCREENSHOTS;

const SCENE = {
  elements: [
    {
      id: "box",
      type: "rectangle",
      x: 40,
      y: 40,
      width: 160,
      height: 80,
      angle: 0,
      strokeColor: "#1e1e1e",
      backgroundColor: "#a5d8ff",
      fillStyle: "solid",
      strokeWidth: 2,
      strokeStyle: "solid",
      roughness: 1,
      opacity: 100,
      groupIds: [],
      frameId: null,
      roundness: null,
      seed: 1,
      version: 3,
      versionNonce: 1,
      isDeleted: false,
      boundElements: null,
      updated: 1,
      link: null,
      locked: false,
    },
    {
      id: "flow",
      type: "arrow",
      x: 220,
      y: 80,
      width: 140,
      height: 0,
      angle: 0,
      strokeColor: "#1e1e1e",
      backgroundColor: "transparent",
      fillStyle: "solid",
      strokeWidth: 2,
      strokeStyle: "solid",
      roughness: 1,
      opacity: 100,
      groupIds: [],
      frameId: null,
      roundness: null,
      seed: 2,
      version: 2,
      versionNonce: 2,
      isDeleted: false,
      boundElements: null,
      updated: 1,
      link: null,
      locked: false,
      points: [
        [0, 0],
        [140, 0],
      ],
      lastCommittedPoint: null,
      startBinding: null,
      endBinding: null,
      startArrowhead: null,
      endArrowhead: "arrow",
      elbowed: false,
    },
  ],
  appState: { viewBackgroundColor: "#f5faff" },
  files: {},
};

await runE2E("drawing.e2e.mjs", async ({ page, problems, loginUrl }) => {
  const outside = [];
  page.on("request", (r) => {
    const url = new URL(r.url());
    if (/^https?:$/.test(url.protocol) && url.hostname !== "127.0.0.1") outside.push(r.url());
  });
  page.on("console", (m) => m.type() === "error" && console.log("frame console:", m.text().slice(0, 300)));
  await page.goto(loginUrl);
  await page.waitForSelector("[data-testid=sidebar]");

  // A host: the frame on top of the window, and a log of what it posts.
  await page.evaluate(() => {
    const frame = document.createElement("iframe");
    frame.src = "/excalidraw.html";
    frame.id = "drawing";
    frame.style.cssText = "position:fixed;inset:40px;width:900px;height:600px;z-index:100;border:1px solid #888;background:white";
    document.body.append(frame);
    window.__drawing = [];
    window.addEventListener("message", (e) => {
      if (e.source === frame.contentWindow) window.__drawing.push(e.data);
    });
    window.__send = (type, payload) => frame.contentWindow.postMessage({ type, payload }, location.origin);
  });
  const received = (type) => page.evaluate((t) => window.__drawing.filter((m) => m.type === t), type);
  const waitMessage = async (type, count = 1) => {
    await page.waitForFunction(([t, n]) => window.__drawing.filter((m) => m.type === t).length >= n, [type, count], { timeout: WAIT });
    return (await received(type)).at(-1);
  };

  await waitMessage("EXCALIDRAW_READY");

  // A scene: loaded, echoed once as SCENE_UPDATE with the same elements.
  await page.evaluate((scene) => window.__send("LOAD_SCENE", scene), SCENE);
  const update = await waitMessage("SCENE_UPDATE");
  assert.deepEqual(
    update.payload.elements.map((e) => e.id),
    ["box", "flow"],
  );
  assert.equal(update.payload.appState.viewBackgroundColor, "#f5faff");
  assert.deepEqual(Object.keys(update.payload.appState).sort(), ["scrollX", "scrollY", "viewBackgroundColor", "zoom"]);
  if (screenshots) await page.screenshot({ path: join(screenshots, "drawing.png") });

  // Serialized in the library's file format.
  await page.evaluate(() => window.__send("GET_SERIALIZED"));
  const serialized = JSON.parse((await waitMessage("SERIALIZED_DATA")).payload);
  assert.equal(serialized.type, "excalidraw");
  assert.deepEqual(
    serialized.elements.map((e) => e.id),
    ["box", "flow"],
  );

  // The animated SVG export marks the arrow.
  await page.evaluate(() => window.__send("EXPORT_ANIMATED_SVG"));
  const svg = (await waitMessage("ANIMATED_SVG_DATA")).payload;
  assert.match(svg, /^<svg/);
  assert.match(svg, /class="fennowick-flow"/);
  assert.match(svg, /@keyframes fennowick-flow/);

  // A message from another window is ignored, even on our own origin.
  const before = (await received("SERIALIZED_DATA")).length;
  await page.evaluate(() => {
    const other = document.createElement("iframe");
    other.name = "other";
    document.body.append(other);
  });
  await page.waitForFunction(() => window.frames.length >= 2);
  await page
    .frame({ name: "other" })
    .evaluate(() => window.parent.document.getElementById("drawing").contentWindow.postMessage({ type: "GET_SERIALIZED" }, window.parent.location.origin));
  await page.evaluate(() => window.__send("SET_BACKGROUND", "#fffce8"));
  await page.waitForFunction(() => window.__drawing.some((m) => m.type === "SCENE_UPDATE" && m.payload.appState.viewBackgroundColor === "#fffce8"), null, {
    timeout: WAIT,
  });
  assert.equal((await received("SERIALIZED_DATA")).length, before, "a message from another window was answered");

  // Mermaid text becomes elements after the existing ones.
  await page.evaluate(() => window.__send("MERMAID_TO_SCENE", "flowchart LR\n  A[Start] --> B[End]"));
  await page.waitForFunction(() => window.__drawing.some((m) => m.type === "SCENE_UPDATE" && m.payload.elements.length > 2), null, { timeout: WAIT });
  const last = (await received("SCENE_UPDATE")).at(-1);
  assert.deepEqual(
    last.payload.elements.slice(0, 2).map((e) => e.id),
    ["box", "flow"],
  );
  await page.evaluate(() => window.__send("MERMAID_TO_SCENE", "flowchart LR\n  A --> --> -->"));
  assert.ok((await waitMessage("MERMAID_ERROR")).payload);

  // A scene whose image file is hostile SVG: a handler on the root and a
  // foreignObject with an error handler. Nothing of its markup enters the
  // frame's document (the sanitizer parses it in a template's inert
  // contents, where Chromium still reports the handlers it would refuse).
  const frame = page.frames().find((f) => f.url().endsWith("/excalidraw.html"));
  await frame.evaluate(() => {
    window.__hostile = [];
    const note = (el) => {
      if (!(el instanceof Element)) return;
      for (const e of [el, ...el.querySelectorAll("*")]) {
        if (e.localName.toLowerCase() === "foreignobject") window.__hostile.push("foreignObject");
        for (const a of e.attributes) if (a.name.toLowerCase().startsWith("on")) window.__hostile.push(`${e.localName} ${a.name}`);
      }
    };
    new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(note))).observe(document, { childList: true, subtree: true });
  });
  const hostileSvg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40" onload="parent.__pwned=1"><rect width="40" height="40" fill="red"/>' +
    '<foreignObject width="40" height="40"><img xmlns="http://www.w3.org/1999/xhtml" src="x" onerror="parent.__pwned=2"/></foreignObject></svg>';
  const hostileScene = {
    elements: [
      {
        ...SCENE.elements[0],
        id: "picture",
        type: "image",
        fileId: "hostile",
        status: "saved",
        scale: [1, 1],
        crop: null,
        x: 300,
        y: 200,
        width: 40,
        height: 40,
      },
    ],
    appState: {},
    files: {
      hostile: { id: "hostile", mimeType: "image/svg+xml", dataURL: `data:image/svg+xml;base64,${Buffer.from(hostileSvg).toString("base64")}`, created: 1 },
    },
  };
  const serializedBefore = (await received("SERIALIZED_DATA")).length;
  await page.evaluate((scene) => window.__send("LOAD_SCENE", scene), hostileScene);
  await page.evaluate(() => window.__send("GET_SERIALIZED"));
  const held = JSON.parse((await waitMessage("SERIALIZED_DATA", serializedBefore + 1)).payload);
  assert.deepEqual(
    held.elements.map((e) => e.id),
    ["picture"],
  );
  const kept = Buffer.from(held.files.hostile.dataURL.split(",")[1], "base64").toString();
  assert.match(kept, /<rect/);
  assert.doesNotMatch(kept, /onload|onerror|foreignObject/i);
  // Nothing of the file's markup entered the frame's document.
  assert.deepEqual(await frame.evaluate(() => window.__hostile), []);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  assert.deepEqual(outside, [], "nothing is loaded from a network");
  assert.deepEqual(problems, []);
});
