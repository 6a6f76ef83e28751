// Page-wide behaviour installed before the root renders: spelling aids off
// in every text field, and outside links handed to the user's browser.
import { log, opener, errorText } from "../bridge";

const GUARDED: [string, string][] = [
  ["autocorrect", "off"],
  ["autocapitalize", "off"],
  ["spellcheck", "false"],
  ["writingsuggestions", "false"],
];

function isEditable(el: Element): boolean {
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return true;
  const editable = el.getAttribute("contenteditable");
  return editable !== null && editable !== "false";
}

function guard(el: Element): void {
  if (!isEditable(el)) return;
  for (const [name, value] of GUARDED) if (!el.hasAttribute(name)) el.setAttribute(name, value);
  if (el instanceof HTMLInputElement && el.type !== "password" && !el.hasAttribute("autocomplete")) {
    el.setAttribute("autocomplete", "off");
  }
}

function guardTree(root: Element): void {
  guard(root);
  root.querySelectorAll("input, textarea, [contenteditable]").forEach(guard);
}

/** Watches the whole body so fields added later get the same attributes. */
export function installInputGuard(doc: Document = document): MutationObserver {
  guardTree(doc.body);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes" && record.target instanceof Element) guard(record.target);
      record.addedNodes.forEach((node) => node instanceof Element && guardTree(node));
    }
  });
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["contenteditable"] });
  return observer;
}

/**
 * The address to hand to the opener for a click on an anchor, or null when
 * the page should handle it: only http, https and mailto addresses that open
 * a new window or lead away from the page's own origin are taken.
 */
export function outsideLinkUrl(href: string, target: string, origin: string): string | null {
  if (!/^(https?:|mailto:)/i.test(href)) return null;
  if (target === "_blank" || !href.startsWith(origin)) return href;
  return null;
}

export function installOutsideLinks(doc: Document = document): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!(anchor instanceof HTMLAnchorElement)) return;
    const url = outsideLinkUrl(anchor.getAttribute("href") ?? "", anchor.target, window.location.origin);
    if (url === null) return;
    // This listener runs first (capture phase), before the page's own click
    // handlers. The window never navigates away; whether the page handled
    // the click itself is known only once the event has been dispatched.
    let handledByPage = false;
    const prevent = event.preventDefault.bind(event);
    event.preventDefault = () => {
      handledByPage = true;
      prevent();
    };
    prevent();
    // A later task: every listener of this click has run by then (a
    // microtask could run between two listeners of a real click).
    setTimeout(() => {
      if (handledByPage) return;
      opener.openUrl(url).catch((error: unknown) => {
        void log.warn(`Could not open ${url}: ${errorText(error)}`).catch(() => undefined);
      });
    }, 0);
  };
  doc.addEventListener("click", onClick, true);
  return () => doc.removeEventListener("click", onClick, true);
}
