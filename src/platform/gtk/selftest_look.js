// How a page of the interface must look, checked inside the page: controls
// that stay apart and in view, text that reads against what is behind it,
// and characters that have a glyph. The browser tests evaluate this text in
// Chromium and the window's self-test puts it before its own script in the
// real window, so both engines run the same checks. Each function takes
// plain values and answers plain values.

/** The controls under `selector` that overlap, are cut off or leave the window. */
function layoutFaults(selector) {
  const CONTROLS = "button, input, select, textarea, a[href], [role=button], [role=tab], [role=switch], [role=radio], [role=checkbox]";
  const faults = [];
  const label = (el) =>
    `${el.tagName.toLowerCase()}"${(el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? el.getAttribute("placeholder") ?? "").trim().slice(0, 30)}"`;
  const main = document.querySelector(selector);
  const controls = [...main.querySelectorAll(CONTROLS)].filter((el) => {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) || el.closest("[aria-hidden=true]")) return false;
    const r = el.getBoundingClientRect();
    return r.width >= 2 && r.height >= 2;
  });
  const visible = new Map();
  for (const el of controls) {
    const r = el.getBoundingClientRect();
    let clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    let scrolled = false;
    for (let a = el.parentElement; a && !scrolled; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
      const box = a.getBoundingClientRect();
      for (const [axis, lo, hi, overflow] of [
        ["x", "left", "right", cs.overflowX],
        ["y", "top", "bottom", cs.overflowY],
      ]) {
        if (overflow === "visible") continue;
        const out = r[lo] < box[lo] - 1 || r[hi] > box[hi] + 1;
        if (!out) continue;
        if (overflow === "hidden" || overflow === "clip") {
          faults.push(`${label(el)} is cut off (${axis}) by ${a.tagName.toLowerCase()}.${a.classList[0] ?? ""}`);
        } else if (a === main && axis === "x") {
          faults.push(`${label(el)} makes the page wider than the window`);
        }
        // Content of a box that scrolls is reached by scrolling it.
        if (overflow === "auto" || overflow === "scroll") scrolled = true;
      }
      clip = {
        left: Math.max(clip.left, box.left),
        top: Math.max(clip.top, box.top),
        right: Math.min(clip.right, box.right),
        bottom: Math.min(clip.bottom, box.bottom),
      };
    }
    if (!scrolled && (r.right > innerWidth + 1 || r.left < -1)) faults.push(`${label(el)} leaves the window`);
    const shown = {
      left: Math.max(r.left, clip.left),
      top: Math.max(r.top, clip.top),
      right: Math.min(r.right, clip.right),
      bottom: Math.min(r.bottom, clip.bottom),
    };
    if (shown.right - shown.left > 1 && shown.bottom - shown.top > 1) visible.set(el, shown);
  }
  // A control that holds words but shows none of them (its labels hidden or
  // squeezed to nothing) and no icon either.
  const drawn = (node, box) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return [...range.getClientRects()].some(
      (t) => Math.min(t.right, box.right) - Math.max(t.left, box.left) > 1 && Math.min(t.bottom, box.bottom) - Math.max(t.top, box.top) > 1,
    );
  };
  for (const [el, shown] of visible) {
    if (/^(INPUT|SELECT|TEXTAREA)$/.test(el.tagName) || el.textContent.trim() === "") continue;
    // Only a control wholly in view: one partly scrolled away shows the rest when scrolled to.
    const r = el.getBoundingClientRect();
    if (shown.left > r.left + 1 || shown.top > r.top + 1 || shown.right < r.right - 1 || shown.bottom < r.bottom - 1) continue;
    const texts = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if (node.textContent.trim()) texts.push(node);
    const icon = [...el.querySelectorAll("svg, img")].some((i) => {
      const r = i.getBoundingClientRect();
      return i.checkVisibility({ checkVisibilityCSS: true }) && r.width > 1 && r.height > 1;
    });
    if (!icon && !texts.some((t) => drawn(t, shown))) faults.push(`${label(el)} shows no label`);
  }
  // The page wider than the main area, which then scrolls sideways (the
  // main area, or the tool page's own box when its content overflows it).
  for (const box of new Set([main, ...main.querySelectorAll(":scope > [data-tool-page]")]))
    if (box.scrollWidth > box.clientWidth + 1) faults.push(`the page is ${box.scrollWidth} px wide in a main area of ${box.clientWidth} px`);
  // Text cut short with an ellipsis, unless the page says that it may be
  // (a long name in a list, with the whole of it in its title).
  for (const el of main.querySelectorAll("*")) {
    const cs = getComputedStyle(el);
    if (cs.textOverflow !== "ellipsis" || el.closest("[data-may-truncate]") || !el.checkVisibility({ checkVisibilityCSS: true })) continue;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) faults.push(`"${el.textContent.trim().slice(0, 30)}" is cut short (${el.clientWidth} of ${el.scrollWidth} px)`);
  }
  // Preformatted text (a diagram, a listing) whose lines run past its box,
  // unless it scrolls sideways by design (a hex dump, whose rows stay rows).
  for (const el of main.querySelectorAll("pre")) {
    if (el.closest("[data-scrolls-sideways]") || !el.checkVisibility({ checkVisibilityCSS: true })) continue;
    if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) faults.push(`pre"${el.textContent.trim().slice(0, 30)}" runs past its box (${el.clientWidth} of ${el.scrollWidth} px)`);
  }
  // Text that a box which does not scroll cuts off (a fixed height or width
  // and overflow hidden or clip), unless that box shows the cut with an
  // ellipsis (checked above) or the page says it clips on purpose
  // (`data-may-clip`). Each text is measured against the nearest box that
  // clips it on each axis; a box that scrolls on that axis shows the rest, and
  // a box with no size on that axis (a closed disclosure, a text for screen
  // readers only) hides its text on purpose.
  const clipped = new Set();
  const texts = document.createTreeWalker(main, NodeFilter.SHOW_TEXT);
  for (let node = texts.nextNode(); node; node = texts.nextNode()) {
    const el = node.parentElement;
    if (!el || !node.textContent.trim() || el.closest("script, style, svg, textarea, select, option, [data-may-clip], [aria-hidden=true]")) continue;
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [...range.getClientRects()].filter((t) => t.width > 0 && t.height > 0);
    if (rects.length === 0) continue;
    for (const [axis, lo, hi, size, key] of [
      ["x", "left", "right", "clientWidth", "overflowX"],
      ["y", "top", "bottom", "clientHeight", "overflowY"],
    ]) {
      for (let a = el; a && main.contains(a); a = a.parentElement) {
        const cs = getComputedStyle(a);
        const overflow = cs[key];
        if (overflow === "visible") continue;
        if (overflow !== "hidden" && overflow !== "clip") break;
        if (a[size] <= 1 || cs.textOverflow === "ellipsis" || cs.webkitLineClamp !== "none") break;
        const box = a.getBoundingClientRect();
        const inner = { [lo]: box[lo] + (axis === "x" ? a.clientLeft : a.clientTop), [hi]: box[lo] + (axis === "x" ? a.clientLeft : a.clientTop) + a[size] };
        // Half a line of slack: a glyph's box is taller than what it draws.
        const slack = axis === "y" ? Math.max(2, parseFloat(getComputedStyle(el).fontSize) / 4) : 2;
        if (rects.some((t) => t[lo] < inner[lo] - slack || t[hi] > inner[hi] + slack) && !clipped.has(`${axis} ${node.textContent}`)) {
          clipped.add(`${axis} ${node.textContent}`);
          faults.push(`"${node.textContent.trim().slice(0, 30)}" is cut off (${axis}) by ${lookElementName(a)}`);
        }
        break;
      }
    }
  }
  const list = [...visible];
  for (let i = 0; i < list.length; i++) {
    const [a, ra] = list[i];
    for (let j = i + 1; j < list.length; j++) {
      const [b, rb] = list[j];
      if (a.contains(b) || b.contains(a)) continue;
      const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (w <= 1 || h <= 1) continue;
      // One drawn inside the other (a clear button in a field) is by design.
      const inside = (p, q) => p.left >= q.left - 1 && p.right <= q.right + 1 && p.top >= q.top - 1 && p.bottom <= q.bottom + 1;
      if (inside(ra, rb) || inside(rb, ra)) continue;
      faults.push(`${label(a)} overlaps ${label(b)} by ${Math.round(w)}x${Math.round(h)} px`);
    }
  }
  return faults;
}

/**
 * The font sizes of the texts under `selector`, in px, by where they are
 * (see lookElementName): the browser test compares them across text sizes
 * to find text that keeps one size whatever the setting.
 */
function textSizes(selector) {
  const sizes = {};
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || !node.textContent.trim() || el.closest("script, style, svg") || !el.checkVisibility({ checkVisibilityCSS: true })) continue;
      const where = lookElementName(el);
      (sizes[where] ??= []).push(parseFloat(getComputedStyle(el).fontSize));
    }
  }
  return sizes;
}

// Where an element is, for a report: up to four levels of tag, test id or
// label, or first class.
function lookElementName(el) {
  const parts = [];
  for (let n = el; n && parts.length < 4; n = n.parentElement) {
    const id = n.getAttribute("data-testid") ?? n.getAttribute("aria-label");
    parts.unshift(n.tagName.toLowerCase() + (id ? `[${id}]` : n.classList[0] ? `.${n.classList[0]}` : ""));
  }
  return parts.join(" > ");
}

/**
 * Every text under `selector` whose contrast is below `minimum`, and how many
 * were measured: {found: [{text, ratio, color, where}], measured}. Text over
 * an image or a gradient, in colours set inline (the user's own colours) and
 * of disabled controls is not measured.
 */
function lowContrast(selector, minimum) {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  // Any CSS colour (rgb, oklch, color-mix results) as [r, g, b, a].
  const rgba = (css) => {
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = "#000";
    ctx.fillStyle = css;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2], d[3] / 255];
  };
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
  const lum = (c) => {
    const [r, g, b] = c.map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // An opacity that loops (a pulse) is taken at its faintest: the text must
  // read at every moment, whenever it is measured.
  const faintest = (n, cs) => {
    let value = Number(cs.opacity);
    for (const animation of n.getAnimations()) {
      if (animation.playState !== "running" || animation.effect?.getTiming().iterations !== Infinity) continue;
      for (const frame of animation.effect.getKeyframes()) if (frame.opacity !== undefined) value = Math.min(value, Number(frame.opacity));
    }
    return value;
  };
  // The colour behind an element, its ancestors' backgrounds laid over the
  // page; null when an image or gradient is among them.
  const behind = (el) => {
    const layers = [];
    let opacity = 1;
    for (let n = el; n; n = n.parentElement) {
      const cs = getComputedStyle(n);
      opacity *= faintest(n, cs);
      if (cs.backgroundImage !== "none") return null;
      const c = rgba(cs.backgroundColor);
      if (c[3] > 0 && layers.every((l) => l[3] < 1)) layers.push(c);
    }
    let color = [255, 255, 255];
    for (const layer of layers.reverse()) color = over(layer, color);
    return { color, opacity };
  };
  const found = [];
  let measured = 0;
  const measure = (el, text, colorCss) => {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return;
    if (el.closest(":disabled, [aria-disabled=true], [data-tool-loading]")) return;
    // Colours set inline are the user's own (colour samples, palette swatches,
    // previews of their CSS), not the interface's.
    for (let n = el; n; n = n.parentElement) if (n.style?.color || n.style?.background || n.style?.backgroundColor) return;
    const rect = el.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return;
    const back = behind(el);
    if (!back) return;
    const fg = rgba(colorCss);
    fg[3] *= back.opacity;
    const value = ratio(over(fg, back.color), back.color);
    measured++;
    if (value < minimum) {
      found.push({ text: text.trim().slice(0, 40), ratio: Number(value.toFixed(2)), color: colorCss, where: lookElementName(el) });
    }
  };
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || !node.textContent.trim() || el.closest("option, script, style, select, textarea, svg")) continue;
      measure(el, node.textContent, getComputedStyle(el).color);
    }
    for (const field of root.querySelectorAll("input, textarea, select")) {
      if (/^(checkbox|radio|range|color|file|hidden)$/.test(field.type)) continue;
      if (field.tagName === "SELECT") {
        measure(field, field.selectedOptions[0]?.textContent ?? "", getComputedStyle(field).color);
      } else if (field.value) {
        measure(field, field.value, getComputedStyle(field).color);
      } else if (field.placeholder) {
        measure(field, field.placeholder, getComputedStyle(field, "::placeholder").color);
      }
    }
  }
  return { found, measured };
}

/**
 * The characters under `selector` (text, field values and placeholders) that
 * no font of the element's family draws, so that they show as an empty box:
 * {found: [{char, code, font, where}], measured}. A character is drawn on a
 * canvas in the element's font and compared, pixel by pixel, with a code
 * point no font has; the same picture means the engine fell back to its
 * missing-glyph box. Only characters outside ASCII are drawn (every font has
 * those), and spaces, marks and format characters, which draw nothing of
 * their own, are left out.
 */
function missingGlyphs(selector) {
  const SIZE = 48;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = SIZE;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  const draw = (font, text) => {
    ctx.clearRect(0, 0, SIZE, SIZE);
    ctx.font = font;
    ctx.textBaseline = "middle";
    ctx.fillStyle = "#000";
    ctx.fillText(text, 8, SIZE / 2);
    return { width: ctx.measureText(text).width, pixels: ctx.getImageData(0, 0, SIZE, SIZE).data };
  };
  const same = (a, b) => a.width === b.width && a.pixels.every((v, i) => v === b.pixels[i]);
  // A noncharacter: assigned to nothing, so no font can have it.
  const NONE = "\uFFFF";
  const SKIP = /[\p{Z}\p{M}\p{Cc}\p{Cf}\p{Cs}]/u;
  const missing = new Map(); // font -> the missing-glyph picture
  const seen = new Set();
  const found = [];
  let measured = 0;
  const look = (el, text) => {
    for (const char of text) {
      if (char.codePointAt(0) < 0x80 || SKIP.test(char)) continue;
      const cs = getComputedStyle(el);
      const font = `${cs.fontStyle} ${cs.fontWeight} 24px ${cs.fontFamily}`;
      const key = `${font}\n${char}`;
      if (seen.has(key)) continue;
      seen.add(key);
      if (!missing.has(font)) missing.set(font, draw(font, NONE));
      measured++;
      if (same(draw(font, char), missing.get(font))) {
        const code = `U+${char.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}`;
        found.push({ char, code, font: cs.fontFamily, where: lookElementName(el) });
      }
    }
  };
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || el.closest("script, style") || !el.checkVisibility({ checkVisibilityCSS: true })) continue;
      look(el, node.textContent);
    }
    for (const field of root.querySelectorAll("input, textarea")) {
      if (!field.checkVisibility({ checkVisibilityCSS: true })) continue;
      look(field, field.value || field.placeholder || "");
    }
  }
  return { found, measured };
}

/**
 * What the checks above find in a small page of known faults laid over the
 * document and removed again: two overlapping buttons, one that leaves
 * the window, one whose label is squeezed out, a box whose content is
 * wider than it, a text cut with an ellipsis and a line cut off by a box
 * of fixed height (layout faults; beside it one cut on purpose and one in a
 * box that scrolls), a faint text and one that pulses down to
 * faint (the texts below 4.5:1), and a
 * character no font has beside accented letters and arrows every font here
 * draws (the code points without a glyph). Proves the checks work in the
 * engine that runs them.
 */
function lookFixtureFindings() {
  const fixture = document.createElement("div");
  fixture.id = "fennowick-look-fixture";
  const style = document.createElement("style");
  style.textContent = `
    #fennowick-look-fixture { position: fixed; left: 0; top: 0; width: 360px; height: 160px; z-index: 2147483647;
      background: #ffffff; color: #111111; font: 16px sans-serif; }
    #fennowick-look-fixture .faint { color: #c8c8c8; }
    #fennowick-look-fixture .pulse { animation: fennowick-look-pulse 2s infinite; }
    @keyframes fennowick-look-pulse { 50% { opacity: 0.3; } }
    #fennowick-look-fixture button { position: absolute; width: 100px; height: 30px; }`;
  fixture.innerHTML = `
    <div data-part="overlap"><button style="left: 0; top: 0">One</button><button style="left: 50px; top: 10px">Two</button></div>
    <div data-part="off-window"><button style="left: -60px; top: 50px">Out</button></div>
    <p style="position: absolute; top: 90px; margin: 0"><span class="faint">faint</span> <span class="pulse">pulse</span> plain \u00e9\u00fc\u2192 A\u0378</p>
    <div data-part="no-label"><button style="left: 120px; top: 120px; width: 6px; padding: 0; overflow: hidden"><span style="margin-left: 10px">JSON5</span></button></div>
    <div data-part="wide" style="position: absolute; left: 200px; top: 0; width: 100px; height: 30px; overflow: auto"><div style="width: 300px">wide</div></div>
    <div data-part="cut"><span style="position: absolute; left: 200px; top: 40px; width: 40px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">Los Angeles</span><pre style="position: absolute; left: 200px; top: 60px; width: 40px; margin: 0; overflow-x: auto">= Sunday</pre></div>
    <div data-part="clip"><div style="position: absolute; left: 250px; top: 40px; width: 100px; height: 20px; overflow: hidden; line-height: 20px">First line<br>Second line</div><div data-may-clip style="position: absolute; left: 250px; top: 70px; width: 100px; height: 20px; overflow: hidden; line-height: 20px">Kept line<br>Clipped on purpose</div><div style="position: absolute; left: 250px; top: 100px; width: 100px; height: 40px; overflow: hidden auto; line-height: 20px">One<br>Two<br>Scrolled to</div></div>`;
  fixture.prepend(style);
  document.body.append(fixture);
  try {
    return {
      overlap: layoutFaults("#fennowick-look-fixture [data-part=overlap]"),
      offWindow: layoutFaults("#fennowick-look-fixture [data-part=off-window]"),
      noLabel: layoutFaults("#fennowick-look-fixture [data-part=no-label]"),
      wide: layoutFaults("#fennowick-look-fixture [data-part=wide]"),
      cut: layoutFaults("#fennowick-look-fixture [data-part=cut]"),
      clip: layoutFaults("#fennowick-look-fixture [data-part=clip]"),
      faint: lowContrast("#fennowick-look-fixture", 4.5).found.map((f) => f.text),
      missing: missingGlyphs("#fennowick-look-fixture").found.map((f) => f.code),
    };
  } finally {
    fixture.remove();
  }
}
