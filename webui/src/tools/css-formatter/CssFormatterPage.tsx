// The CSS formatter page: CSS beautified or minified.
import type { ToolPageProps } from "../../common/toolPage";
import { CodeFormatterPage, type CodeSample } from "../shared/fmt/fmtCodeFormatterPage";

const SAMPLES: readonly CodeSample[] = [
  {
    name: "Minified CSS",
    note: "One line of CSS: Format lays it out one declaration per line",
    dialect: "css",
    content: `:root{--brand:#0f766e;--radius:8px}*,*::before,*::after{box-sizing:border-box}body{margin:0;font:16px/1.5 system-ui,sans-serif;color:#111827}.card{border:1px solid #e5e7eb;border-radius:var(--radius);padding:1rem;box-shadow:0 1px 2px rgba(0,0,0,.05)}.card:hover{border-color:var(--brand)}@media (max-width:640px){.card{padding:.5rem}}`,
  },
  {
    name: "SCSS",
    note: "Variables, nesting and a mixin; switches the tab to SCSS",
    badge: "SCSS",
    dialect: "scss",
    content: `$brand: #0f766e;
$radius: 8px;
@mixin focus-ring($color: $brand) { outline: 2px solid $color; outline-offset: 2px; }
.button { padding: .5rem 1rem; border-radius: $radius; background: $brand; color: #fff;
  &:hover { background: darken($brand, 5%); }
  &:focus-visible { @include focus-ring; }
  // a quieter variant
  &--ghost { background: transparent; color: $brand; }
}
`,
  },
  {
    name: "Less",
    note: "Variables, a mixin and an operation; switches the tab to Less",
    badge: "Less",
    dialect: "less",
    content: `@brand: #0f766e;
@gap: 8px;
.rounded(@r: 4px) { border-radius: @r; }
.panel { padding: @gap * 2; background: lighten(@brand, 60%); .rounded(6px);
  .title { margin-bottom: @gap; color: @brand; }
}
`,
  },
];

export default function CssFormatterPage(_props: ToolPageProps) {
  return <CodeFormatterPage language="css" samples={SAMPLES} />;
}
