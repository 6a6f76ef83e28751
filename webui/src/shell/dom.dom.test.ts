// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../bridge";
import { FakeTransport } from "../bridge/testing";
import { installInputGuard, installOutsideLinks } from "./dom";

const tick = () => new Promise((r) => setTimeout(r, 5));

describe("input guard", () => {
  it("turns spelling aids off in fields present now and added later, keeping explicit choices", async () => {
    document.body.innerHTML = '<input id="a"><input id="p" type="password"><textarea id="t" spellcheck="true"></textarea>';
    const observer = installInputGuard(document);
    const late = document.createElement("div");
    late.innerHTML = '<input id="b" autocomplete="email">';
    document.body.appendChild(late);
    const editable = document.createElement("div");
    document.body.appendChild(editable);
    editable.setAttribute("contenteditable", "true");
    await tick();
    const a = document.getElementById("a")!;
    expect(["autocorrect", "autocapitalize", "spellcheck", "writingsuggestions", "autocomplete"].map((n) => a.getAttribute(n))).toEqual([
      "off",
      "off",
      "false",
      "false",
      "off",
    ]);
    expect(document.getElementById("p")!.hasAttribute("autocomplete")).toBe(false);
    expect(document.getElementById("t")!.getAttribute("spellcheck")).toBe("true");
    expect(document.getElementById("b")!.getAttribute("autocomplete")).toBe("email");
    expect(document.getElementById("b")!.getAttribute("spellcheck")).toBe("false");
    expect(editable.getAttribute("spellcheck")).toBe("false");
    observer.disconnect();
  });
});

describe("outside links", () => {
  let ipc: FakeTransport;
  let uninstall: () => void;
  beforeEach(() => {
    ipc = new FakeTransport();
    setTransport(ipc);
    uninstall = installOutsideLinks(document);
  });
  afterEach(() => {
    uninstall();
    setTransport(null);
  });

  const click = (html: string, pageHandles = false) => {
    document.body.innerHTML = html;
    const anchor = document.querySelector("a")!;
    if (pageHandles) anchor.addEventListener("click", (e) => e.preventDefault());
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    (anchor.firstElementChild ?? anchor).dispatchEvent(event);
    return event;
  };

  it("hands an outside link to the opener and keeps the window where it is", async () => {
    const event = click('<a href="https://example.org/x"><span>inner</span></a>');
    expect(event.defaultPrevented).toBe(true);
    await tick();
    expect(ipc.callsOf("plugin:opener|open_url").map((c) => (c.args as { url: string }).url)).toEqual(["https://example.org/x"]);
  });

  it("leaves links the page handles itself, and relative links, alone", async () => {
    click('<a href="https://example.org/handled" target="_blank">x</a>', true);
    const relative = click('<a href="/somewhere">x</a>');
    await tick();
    expect(relative.defaultPrevented).toBe(false);
    expect(ipc.callsOf("plugin:opener|open_url")).toEqual([]);
  });
});
