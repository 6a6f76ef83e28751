// The print window's page: shows the note laid out for paper, with Close and
// Save PDF in a bar that does not print.
import "./print.css";
import { invoke as callBackend } from "../bridge/invoke";
import { hasBackend } from "../bridge/transport";
import { sanitizeMarkup } from "../markup/sanitize";
import { closeWindow, readPrintData, savePdf, type Invoke, type StatusText } from "./printPage";

declare global {
  interface Window {
    __FENNOWICK_PRINT__?: unknown;
  }
}

function element<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (!found) throw new Error(`The print page lacks #${id}.`);
  return found as T;
}

const invoke: Invoke | undefined = hasBackend() ? (cmd, args) => callBackend(cmd, args) : undefined;
const data = readPrintData(window.__FENNOWICK_PRINT__);

const titleEl = element<HTMLSpanElement>("title");
const statusEl = element<HTMLSpanElement>("status");
const saveButton = element<HTMLButtonElement>("save");
const closeButton = element<HTMLButtonElement>("close");

document.title = data.title;
titleEl.textContent = data.title;
titleEl.title = data.title;
// Sanitized here, whoever opened the window: nothing of the note may run,
// navigate or reach the network (the page's content policy refuses outside
// loads too).
element<HTMLElement>("page").innerHTML = sanitizeMarkup(data.html, { localOnly: true });

function show(status: StatusText): void {
  statusEl.textContent = status.text;
  statusEl.title = status.text;
  statusEl.classList.toggle("error", status.error);
}

saveButton.addEventListener("click", () => {
  saveButton.disabled = true;
  show({ text: "", error: false });
  void savePdf(invoke, data.title)
    .then(show)
    .finally(() => {
      saveButton.disabled = false;
    });
});

closeButton.addEventListener("click", () => {
  void closeWindow(invoke, () => window.close());
});
