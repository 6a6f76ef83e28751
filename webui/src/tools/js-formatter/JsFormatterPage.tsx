// The JavaScript formatter page: JavaScript beautified or minified.
import type { ToolPageProps } from "../../common/toolPage";
import { CodeFormatterPage, type CodeSample } from "../shared/fmt/fmtCodeFormatterPage";

const SAMPLES: readonly CodeSample[] = [
  {
    name: "Minified bundle",
    note: "Minified JavaScript: Format makes it readable again",
    content: `!function(){"use strict";const t=document.querySelectorAll("[data-tab]"),e=document.querySelectorAll("[data-panel]");function n(n){t.forEach(t=>t.classList.toggle("active",t.dataset.tab===n)),e.forEach(t=>t.hidden=t.dataset.panel!==n),localStorage.setItem("tab",n)}t.forEach(t=>t.addEventListener("click",()=>n(t.dataset.tab))),n(localStorage.getItem("tab")||"overview")}();`,
  },
  {
    name: "Lambda handler",
    note: "An async AWS Lambda handler, written on one line: Format lays it out; Minify shrinks it",
    content: `export const handler = async (event) => { const body = JSON.parse(event.body ?? "{}"); if (!body.orderId) { return { statusCode: 400, body: JSON.stringify({ error: "orderId is required" }) }; } const order = await loadOrder(body.orderId); return { statusCode: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ id: order.id, status: order.status, total: order.items.reduce((sum, item) => sum + item.price * item.quantity, 0) }) }; };`,
  },
  {
    name: "Status badge",
    note: "JSX is understood too",
    badge: "JSX",
    content: `export function StatusBadge({ status, label }) { const colors = { ok: "bg-green-100 text-green-800", warn: "bg-amber-100 text-amber-800", down: "bg-red-100 text-red-800" }; return <span className={\`rounded px-2 py-0.5 text-xs \${colors[status] ?? "bg-gray-100"}\`} title={label}>{status === "ok" ? "Operational" : status === "warn" ? "Degraded" : "Outage"}</span>; }`,
  },
];

export default function JsFormatterPage(_props: ToolPageProps) {
  return <CodeFormatterPage language="js" samples={SAMPLES} />;
}
