// The Tailwind colours page: the palette's colours to browse and copy.
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { DEFAULT_SELECTION, FAMILIES, formatValue, PALETTE, rgbaText, SHADES, type CopyFormat, type SelectedColor } from "../shared/color/tailwindPalette";
import { CopyButton } from "../../common/CopyButton";

const TOOL = "tailwind-colors";
const FORMATS: { format: CopyFormat; label: string }[] = [
  { format: "class", label: "CLASS" },
  { format: "hex", label: "HEX" },
  { format: "rgb", label: "RGB" },
  { format: "hsl", label: "HSL" },
  { format: "oklch", label: "OKLCH" },
];
const OPACITIES = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100];

export default function TailwindColorsPage(_props: ToolPageProps) {
  const [stored, setSelected] = usePersistentState<SelectedColor | null>("selectedColor", null, TOOL);
  const [formatValueStored, setFormat] = usePersistentState<CopyFormat>("defaultCopyFormat", "class", TOOL);
  const [opacity, setOpacity] = usePersistentState("opacityLevel", 50, TOOL);
  const selected = stored && typeof stored === "object" && typeof stored.hex === "string" ? stored : DEFAULT_SELECTION;
  const format = FORMATS.some((f) => f.format === formatValueStored) ? formatValueStored : "class";
  const alpha = OPACITIES.includes(opacity) ? opacity : 50;

  return (
    <section className="flex flex-col gap-3 rounded-md border border-border p-3 pb-4">
      <div>
        <h2 className="font-semibold">Colors</h2>
        <p className="text-xs text-muted-foreground">Choose the format a click on a swatch copies; click any swatch to select it</p>
      </div>
      <div className="grid grid-cols-[repeat(auto-fill,minmax(9rem,1fr))] gap-2">
        {FORMATS.map(({ format: f, label }) => {
          const value = formatValue(selected, f);
          return (
            <div
              key={f}
              data-testid={`value-${f}`}
              className={`flex flex-col gap-1 rounded-md border p-2 ${format === f ? "border-brand-teal ring-1 ring-brand-teal" : "border-border"}`}
            >
              <label className="flex items-center gap-1 text-xs font-semibold">
                <input type="radio" name="copy-format" checked={format === f} onChange={() => setFormat(f)} />
                {label}
                {format === f && <span aria-hidden="true">✓</span>}
              </label>
              <code className="select-text break-words text-xs" title={value}>
                {value}
              </code>
              <CopyButton text={value} label="Copy" />
            </div>
          );
        })}
      </div>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <span>Click any color in the palette for selection</span>
        <span className="ml-auto">Selected:</span>
        <span className="h-8 w-8 rounded border border-border" style={{ background: selected.hex }} />
        <span
          className="h-8 w-8 rounded border border-border"
          title={`${selected.colorName.toLowerCase()}-${selected.shade} at ${alpha}% opacity`}
          style={{
            backgroundColor: "#fff",
            backgroundImage:
              alpha < 100
                ? `linear-gradient(${rgbaText(selected.hex, alpha / 100)}, ${rgbaText(selected.hex, alpha / 100)}), repeating-conic-gradient(#ccc 0% 25%, transparent 0% 50%)`
                : `linear-gradient(${selected.hex}, ${selected.hex})`,
            backgroundSize: alpha < 100 ? "auto, 16px 16px" : "auto",
          }}
        />
        <label className="flex items-center gap-1">
          Opacity:
          <select value={alpha} onChange={(e) => setOpacity(Number(e.target.value))} className="h-7 rounded-md border border-border bg-background px-1 text-xs">
            {OPACITIES.map((o) => (
              <option key={o} value={o}>
                /{o}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="max-h-[60vh] overflow-auto">
        <table className="border-separate border-spacing-1 text-xs">
          <thead className="sticky top-0 z-10 bg-background">
            <tr>
              <th className="text-left">Shade</th>
              {FAMILIES.map((f) => (
                <th key={f} className="px-1 font-medium">
                  {f}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {SHADES.map((shade, row) => (
              <tr key={shade}>
                <td className="pr-2 font-mono">{shade}</td>
                {FAMILIES.map((family) => {
                  const s = PALETTE[family]![row]!;
                  const isSelected = selected.colorName === family && selected.shade === shade;
                  return (
                    <td key={family} className="p-0">
                      <div
                        role="button"
                        tabIndex={0}
                        aria-label={`${family.toLowerCase()}-${shade}`}
                        aria-pressed={isSelected}
                        title={`${family.toLowerCase()}-${shade}: ${s.hex}`}
                        className={`group relative flex h-9 w-12 cursor-pointer items-center justify-center rounded hover:brightness-90 ${isSelected ? "ring-2 ring-foreground ring-offset-1" : ""}`}
                        style={{ background: s.hex }}
                        onClick={() => setSelected({ colorName: family, ...s })}
                        onKeyDown={(e) => e.key === "Enter" && setSelected({ colorName: family, ...s })}
                      >
                        {isSelected && <span className={Number(shade) >= 500 ? "text-white" : "text-black"}>✓</span>}
                        <span className="absolute right-0 top-0 hidden rounded bg-background/80 group-hover:block">
                          <CopyButton text={formatValue(s, format)} compact />
                        </span>
                      </div>
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="text-xs text-muted-foreground">Color shades range from 50 (lightest) to 950 (darkest)</p>
    </section>
  );
}
