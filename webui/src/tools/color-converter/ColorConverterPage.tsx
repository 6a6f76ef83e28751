// The Color Picker page: a colour in seven notations, its WCAG contrast and OKLCH palettes (logic in color.ts).
import { useMemo, useState, type CSSProperties, type ReactNode } from "react";
import { clipboard, errorText } from "../../bridge";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { usePersistentState } from "../../state/usePersistentState";
import { BLACK, contrastOver, contrastRatio, hexOf, inGamut, parseColor, WHITE, type Rgba } from "../shared/color/colorParse";
import { CodeField, Panel, SamplesMenu, SmallButton } from "../shared/fmt/fmtPanels";
import { Segmented, type SegmentOption } from "../../common/segmented";
import { contrastLevel, harmonies, levelBadges, notations, ratioText, shades, shadesCss, theme, themeCss, type Swatch, type Theme } from "./color";

const TOOL = "color-converter";
type PaletteTab = "theme" | "harmonies" | "shades";
const PALETTE_TABS: readonly SegmentOption<PaletteTab>[] = [
  { value: "theme", label: "UI theme", title: "Backgrounds with the text color for each, around this color as the primary" },
  { value: "harmonies", label: "Harmonies", title: "Colors at set angles on the color wheel" },
  { value: "shades", label: "Shades 50–950", title: "Lighter and darker steps of this hue, like a Tailwind scale" },
];

const SAMPLES = [
  { name: "#3B82F6", note: "Tailwind blue-500, as HEX" },
  { name: "oklch(70% 0.14 182)", note: "A teal, as OKLCH" },
  { name: "hsl(262 83% 58%)", note: "A violet, as HSL" },
  { name: "rgb(234 88 12 / 0.8)", note: "An orange with transparency" },
  { name: "rebeccapurple", note: "A CSS named color" },
  { name: "#0F172A", note: "A near-black slate, for dark UIs" },
];

const CHECKERBOARD: CSSProperties = {
  backgroundImage: "conic-gradient(#ccc 25%, #fff 0 50%, #ccc 0 75%, #fff 0)",
  backgroundSize: "16px 16px",
};

const css = (c: Rgba) => `rgba(${c.r}, ${c.g}, ${c.b}, ${c.a})`;
const lowerHex = (c: Rgba) => hexOf(c, false).toLowerCase();

function useCopy() {
  const [result, setResult] = useState("");
  const copy = (text: string, what: string) =>
    void clipboard.writeText(text).then(
      () => setResult(`Copied ${what}`),
      (error: unknown) => setResult(`Not copied: ${errorText(error)}`),
    );
  return { result, copy };
}

function Badges({ ratio }: { ratio: number }) {
  return (
    <div className="flex gap-1">
      {levelBadges(ratio).map((b) => (
        <span
          key={b.label}
          className={`rounded px-1 text-[0.625rem] ${b.pass ? "bg-emerald-600/15 text-emerald-800 dark:text-emerald-300" : "bg-muted text-muted-foreground line-through"}`}
        >
          {b.label}
        </span>
      ))}
    </div>
  );
}

/** A colour text with a native chooser beside it; the chooser writes upper-case hex. */
function ColorField(props: {
  label: string;
  pickTitle: string;
  placeholder?: string;
  value: string;
  color: Rgba | null;
  onValue: (text: string) => void;
  large?: boolean;
}) {
  const height = props.large ? "h-9" : "h-8";
  return (
    <div className="flex items-center gap-2">
      <CodeField
        aria-label={props.label}
        placeholder={props.placeholder}
        value={props.value}
        onValue={props.onValue}
        className={`${height} min-w-0 flex-1 ${props.large ? "text-sm" : "text-xs"}`}
      />
      <input
        type="color"
        title={props.pickTitle}
        aria-label={props.pickTitle}
        value={props.color ? lowerHex(props.color) : "#000000"}
        onChange={(e) => props.onValue(e.target.value.toUpperCase())}
        className={`${height} w-12 cursor-pointer rounded border border-border`}
      />
    </div>
  );
}

function StatusLine({ children }: { children: ReactNode }) {
  return <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">{children}</div>;
}

function SwatchButton({ swatch, onCopy, onUse }: { swatch: Swatch; onCopy: (hex: string) => void; onUse: (hex: string) => void }) {
  const hex = hexOf(swatch.color, false);
  return (
    <div className="flex min-w-16 flex-1 flex-col items-stretch gap-1 text-[0.625rem]">
      <button
        type="button"
        title={`Copy ${hex}`}
        className="h-12 rounded-md border border-border"
        style={{ background: css(swatch.color) }}
        onClick={() => onCopy(hex)}
      />
      <span className="font-medium">{swatch.base ? `${swatch.label} (base)` : swatch.label}</span>
      <span className="font-mono text-muted-foreground">{hex}</span>
      {!swatch.base && (
        <button type="button" title={`Use ${hex} as the color`} className="text-left text-brand-teal-strong hover:underline" onClick={() => onUse(hex)}>
          Use
        </button>
      )}
    </div>
  );
}

function ThemePreview({ t }: { t: Theme }) {
  const v = (name: string) => css(t.variables.get(name)!.color);
  const pill = (bg: string, fg: string, text: string) => (
    <span className="rounded px-1.5 py-0.5 text-[0.625rem]" style={{ background: v(bg), color: v(fg) }}>
      {text}
    </span>
  );
  return (
    <div
      data-testid="theme-preview"
      className="m-2 flex flex-col gap-2 rounded-md p-3 text-xs"
      style={{ background: v("background"), color: v("foreground"), border: `1px solid ${v("border")}` }}
    >
      <div className="text-sm font-semibold">Deployments</div>
      <div className="rounded px-2 py-1" style={{ background: v("warning-soft"), color: v("warning-soft-foreground") }}>
        Queue in eu-west-2 is slow
      </div>
      <div className="flex flex-col gap-1 rounded p-2" style={{ background: v("card"), color: v("card-foreground"), border: `1px solid ${v("border")}` }}>
        <div className="flex items-center gap-2">
          <span className="font-medium">api-prod</span>
          {pill("primary-soft", "primary-soft-foreground", "v1.4.2")}
        </div>
        <div style={{ color: v("muted-foreground") }}>3 services updated in 42 s</div>
        <div className="flex gap-2">
          {pill("primary", "primary-foreground", "View logs")}
          {pill("secondary", "secondary-foreground", "Roll back")}
          {pill("success", "success-foreground", "success")}
          {pill("danger", "danger-foreground", "danger")}
        </div>
      </div>
    </div>
  );
}

export default function ColorConverterPage(_props: ToolPageProps) {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "#3B82F6", TOOL);
  const [against, setAgainst] = usePersistentState("against", "#FFFFFF", TOOL);
  const [storedTab, setTab] = usePersistentState<string>("paletteTab", "theme", TOOL);
  const [themeDark, setThemeDark] = usePersistentState("themeDark", false, TOOL);
  const tab: PaletteTab = storedTab === "harmonies" || storedTab === "shades" ? storedTab : "theme";
  const notes = useCopy();
  const palette = useCopy();

  useOpenToolText(TOOL, inputLoaded, (text) => setInput(text.trim()));

  const color = useMemo(() => parseColor(input), [input]);
  const other = useMemo(() => parseColor(against), [against]);
  const rows = useMemo(() => (color ? notations(color) : []), [color]);
  const t = useMemo(() => (color ? theme(color, themeDark) : null), [color, themeDark]);
  const harmonyList = useMemo(() => (color ? harmonies(color) : []), [color]);
  const scale = useMemo(() => (color ? shades(color) : []), [color]);
  const onWhite = color ? contrastOver(color, WHITE) : 0;
  const onBlack = color ? contrastOver(color, BLACK) : 0;
  const copyHex = (hex: string) => palette.copy(hex, hex);

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Panel title="Color" right={<SamplesMenu samples={SAMPLES} onChoose={(s) => setInput(s.name)} />}>
          <div className="p-2">
            <ColorField
              label="Color"
              pickTitle="Pick a color"
              placeholder="#3b82f6, rgb(59 130 246), oklch(62% 0.19 260), rebeccapurple…"
              value={input}
              color={color}
              onValue={setInput}
              large
            />
          </div>
          <div className="mx-2 h-20 overflow-hidden rounded-md border border-border" style={CHECKERBOARD}>
            <div data-testid="color-preview" className="h-full w-full" style={{ background: color ? css(color) : "transparent" }} />
          </div>
          {color && !inGamut(color) && (
            <p role="status" className="mx-2 mt-2 rounded-md bg-amber-500/15 p-2 text-xs text-amber-800 dark:text-amber-200">
              Outside the sRGB gamut; the values below are the nearest color a typical screen can show.
            </p>
          )}
          <dl className="grid grid-cols-[auto_1fr_auto] items-center gap-x-2 gap-y-1 p-2 text-xs">
            {rows.map((n) => (
              <div key={n.label} className="contents">
                <dt className="font-medium text-muted-foreground">{n.label}</dt>
                <dd data-testid={`notation-${n.label}`} className="select-text font-mono">
                  {n.value}
                </dd>
                <SmallButton title={`Copy ${n.label}`} onClick={() => notes.copy(n.value, n.value)}>
                  Copy
                </SmallButton>
              </div>
            ))}
          </dl>
          <StatusLine>
            <span data-testid="color-status">{color ? hexOf(color) : "Not a color this tool understands"}</span>
            {notes.result && <span> · {notes.result}</span>}
          </StatusLine>
        </Panel>

        <Panel title="Contrast (WCAG 2)">
          {color && (
            <div className="grid grid-cols-2 gap-2 p-2 text-xs">
              {[
                { name: "on white", bg: WHITE, ratio: onWhite },
                { name: "on black", bg: BLACK, ratio: onBlack },
              ].map((box) => (
                <div key={box.name} data-testid={`contrast-${box.name.replace(" ", "-")}`} className="flex flex-col gap-1 rounded-md border border-border p-2">
                  <span>
                    The color as text {box.name}: {ratioText(box.ratio, 2)}
                  </span>
                  <span className="rounded px-2 py-1 text-sm font-medium" style={{ background: css(box.bg), color: css(color) }}>
                    Sample text
                  </span>
                  <Badges ratio={box.ratio} />
                </div>
              ))}
            </div>
          )}
          <div className="flex flex-col gap-2 p-2 text-xs">
            <span className="font-medium">Against another color</span>
            <ColorField label="Against another color" pickTitle="Pick the background color" value={against} color={other} onValue={setAgainst} />
            {color && other && (
              <div data-testid="contrast-against" className="flex flex-col gap-1">
                <span>The color as text on this background: {ratioText(contrastOver(color, other), 2)}</span>
                <div className="rounded-md p-2" style={{ background: css({ ...other, a: 1 }), color: css(color) }}>
                  <div className="text-lg font-semibold">Large text</div>
                  <div className="text-sm">Body text at regular size</div>
                </div>
                <Badges ratio={contrastOver(color, other)} />
              </div>
            )}
          </div>
          <StatusLine>AA: 4.5:1 body, 3:1 large text · AAA: 7:1 · a transparent color is laid over the background first</StatusLine>
        </Panel>
      </div>

      <Panel title="Palettes" right={<Segmented tabs compact label="Palettes" value={tab} options={PALETTE_TABS} onChange={setTab} />}>
        {!color || !t ? (
          <p className="p-4 text-sm text-muted-foreground">Enter a color above to see colors that go with it.</p>
        ) : (
          <div className="flex flex-col gap-2 p-2">
            {tab === "theme" && (
              <>
                <div className="flex items-center gap-2">
                  <div className="inline-flex rounded-md border border-border text-xs">
                    {([false, true] as const).map((dark) => (
                      <button
                        key={String(dark)}
                        type="button"
                        aria-pressed={themeDark === dark}
                        className={`h-6 px-2 ${themeDark === dark ? "bg-brand-teal/20 text-brand-teal-strong" : "hover:bg-accent"}`}
                        onClick={() => setThemeDark(dark)}
                      >
                        {dark ? "Dark" : "Light"}
                      </button>
                    ))}
                  </div>
                  <span className="ml-auto" />
                  <SmallButton
                    title="Copy as CSS variables (--background, --foreground, --primary, --primary-foreground, …)"
                    onClick={() => palette.copy(themeCss(t), "the theme as CSS variables")}
                  >
                    Copy CSS
                  </SmallButton>
                </div>
                <ThemePreview t={t} />
                <ul className="flex flex-col gap-1 text-xs">
                  {t.pairs.map((pair) => {
                    const bg = t.variables.get(pair.background)!.color;
                    const fg = t.variables.get(pair.text)!.color;
                    const ratio = contrastRatio(bg, fg);
                    const bgHex = lowerHex(bg);
                    const fgHex = lowerHex(fg);
                    return (
                      <li key={pair.name} className="flex flex-wrap items-center gap-x-2 gap-y-1 rounded-md border border-border p-1">
                        <span className="w-28 shrink-0 rounded px-2 py-1 font-medium" style={{ background: css(bg), color: css(fg) }}>
                          {pair.name}
                        </span>
                        <span className="min-w-0 flex-1 text-muted-foreground">{pair.use}</span>
                        <span className="whitespace-nowrap">
                          <span className="font-mono">{ratioText(ratio, 1)}</span>{" "}
                          <span title="WCAG contrast of the text on this background" className="inline-block w-14 text-center">
                            {contrastLevel(ratio)}
                          </span>
                        </span>
                        <span className="basis-full" />
                        <SmallButton title={`Copy the background ${bgHex} (--${pair.background})`} onClick={() => copyHex(bgHex)}>
                          bg {bgHex}
                        </SmallButton>
                        <SmallButton title={`Copy the text color ${fgHex} (--${pair.text})`} onClick={() => copyHex(fgHex)}>
                          text {fgHex}
                        </SmallButton>
                        {!(pair.background === "primary" && t.primaryIsBase) && (
                          <SmallButton title={`Use ${hexOf(bg, false)} as the color`} onClick={() => setInput(hexOf(bg, false))}>
                            Use
                          </SmallButton>
                        )}
                      </li>
                    );
                  })}
                </ul>
              </>
            )}
            {tab === "harmonies" &&
              harmonyList.map((h) => (
                <div key={h.name} className="flex flex-col gap-1">
                  <div className="text-xs">
                    <span className="font-medium">{h.name}</span> <span className="text-muted-foreground">{h.note}</span>
                  </div>
                  <div className="flex gap-2">
                    {h.swatches.map((s) => (
                      <SwatchButton key={s.label} swatch={s} onCopy={copyHex} onUse={setInput} />
                    ))}
                  </div>
                </div>
              ))}
            {tab === "shades" && (
              <>
                <div className="flex justify-end">
                  <SmallButton
                    title="Copy as Tailwind v4 @theme variables (--color-brand-50 … 950)"
                    onClick={() => palette.copy(shadesCss(scale), "the scale as CSS variables")}
                  >
                    Copy CSS
                  </SmallButton>
                </div>
                <div className="flex flex-wrap gap-2">
                  {scale.map((s) => (
                    <SwatchButton key={s.label} swatch={s} onCopy={copyHex} onUse={setInput} />
                  ))}
                </div>
              </>
            )}
          </div>
        )}
        <StatusLine>
          Worked out in OKLCH, so lightness stays even · click a color to copy it, Use to make it the color
          {palette.result && <span data-testid="palette-result"> · {palette.result}</span>}
        </StatusLine>
      </Panel>
    </div>
  );
}
