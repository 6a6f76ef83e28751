// Page behaviour that the dialog and opener plugins install with the runtime,
// in the application's own top-level pages only.
(() => {
  "use strict";
  const ipc = window.__FENNOWICK_IPC__;
  if (!ipc || window.__FENNOWICK_PAGE_SCRIPTS__) return;
  Object.defineProperty(window, "__FENNOWICK_PAGE_SCRIPTS__", { value: true });

  // alert shows a native message dialog and returns at once; confirm shows
  // the same dialog with OK and Cancel and resolves to true exactly when OK
  // was chosen (it becomes asynchronous).
  window.alert = function alert(message) {
    ipc.invoke("plugin:dialog|message", { message: String(message === undefined ? "" : message) }).catch(() => {});
  };
  window.confirm = function confirm(message) {
    return ipc
      .invoke("plugin:dialog|message", {
        message: String(message === undefined ? "" : message),
        buttons: "OkCancel",
      })
      .then((answer) => answer === "Ok");
  };

  // A click on a link that no earlier handler took, with the primary button
  // and neither Meta nor Alt, on a link meant for a new window (target
  // "_blank", or Ctrl or Shift held) to an http, https, mailto or tel
  // address: the system opens it, the page does not navigate.
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event
      .composedPath()
      .find((node) => node instanceof Element && node.tagName && node.tagName.toUpperCase() === "A");
    if (!anchor) return;
    const href = anchor.getAttribute("href") === null ? "" : anchor.href;
    if (!href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(href, window.location.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    ipc.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
