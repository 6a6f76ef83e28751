// The HTML formatter page: HTML beautified or minified.
import type { ToolPageProps } from "../../common/toolPage";
import { CodeFormatterPage, type CodeSample } from "../shared/fmt/fmtCodeFormatterPage";

const SAMPLES: readonly CodeSample[] = [
  {
    name: "Minified page",
    note: "A one-line landing page: Format lays it out, with its <style> and <script>",
    content: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Launch</title><style>body{margin:0;font-family:system-ui,sans-serif}.hero{padding:4rem 2rem;background:#0f766e;color:#fff}.cta{display:inline-block;padding:.75rem 1.5rem;border-radius:8px;background:#fff;color:#0f766e}</style></head><body><header class="hero"><h1>Ship faster</h1><p>Everything your team needs, in one place.</p><a class="cta" href="#signup">Get started</a></header><main><section id="features"><h2>Features</h2><ul><li>Fast</li><li>Private</li><li>Offline</li></ul></section></main><script>document.querySelector(".cta").addEventListener("click",function(e){e.preventDefault();document.getElementById("features").scrollIntoView({behavior:"smooth"})})</script></body></html>`,
  },
  {
    name: "Email template",
    note: "Table layout with inline styles, as HTML emails are written",
    content: `<table width="100%" cellpadding="0" cellspacing="0" style="background:#f4f4f5"><tr><td align="center"><table width="600" cellpadding="24" cellspacing="0" style="background:#ffffff;font-family:Arial,sans-serif"><tr><td style="font-size:20px;font-weight:bold;color:#111827">Your order has shipped</td></tr><tr><td style="font-size:14px;color:#374151">Hi Sam, your order <b>#10428</b> is on its way. It should arrive within three working days.</td></tr><tr><td><a href="https://example.com/orders/10428" style="background:#0f766e;color:#ffffff;padding:12px 20px;text-decoration:none;border-radius:4px">Track your parcel</a></td></tr></table></td></tr></table>`,
  },
  {
    name: "Form",
    note: "Indented by hand, unevenly: Format evens it out; Minify packs it for an attribute or a string",
    content: `<form action="/subscribe" method="post">
      <label for="email">Email</label>
  <input id="email" name="email" type="email" required>
        <label>
   <input type="checkbox" name="news"> Send me the newsletter
        </label>
    <!-- the button submits the form -->
  <button type="submit">Subscribe</button>
</form>
`,
  },
];

export default function HtmlFormatterPage(_props: ToolPageProps) {
  return <CodeFormatterPage language="html" samples={SAMPLES} />;
}
