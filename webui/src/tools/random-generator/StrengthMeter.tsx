// The strength meter of a generated secret: a coloured bar for its bits, and
// on request how each part of it adds to them.
import { useState } from "react";
import { ATTACKS, FAST_HASH_RATE, crackTime, rating, totalBits, type StrengthPart } from "./passwords";

const BAR_COLOURS = { red: "bg-red-500", orange: "bg-orange-500", amber: "bg-amber-500", teal: "bg-teal-500", green: "bg-green-600" } as const;

export function StrengthMeter({ parts, length, card }: { parts: StrengthPart[]; length: number | null; card: string }) {
  const [open, setOpen] = useState(false);
  const bits = totalBits(parts);
  const rate = rating(bits);
  return (
    <div className="flex flex-col gap-1">
      <div className="h-2 overflow-hidden rounded bg-muted">
        <div data-testid={`${card}-bar`} className={`h-full ${BAR_COLOURS[rate.colour]}`} style={{ width: `${rate.fill}%` }} />
      </div>
      <div data-testid={`${card}-meter`} className="relative flex flex-wrap items-center gap-1 text-xs">
        <span className="font-semibold">{rate.label}</span>
        <button
          type="button"
          title="How the strength is worked out"
          aria-label="How the strength is worked out"
          aria-expanded={open}
          className="h-5 w-5 rounded-full border border-border text-[0.625rem] hover:bg-accent"
          onClick={() => setOpen((o) => !o)}
        >
          i
        </button>
        <span className="text-muted-foreground">
          {Math.round(bits)} bits
          {length !== null && ` · ${length} characters`}
          {` · time to crack: ${crackTime(bits, FAST_HASH_RATE)}`}
        </span>
        {open && (
          <div
            role="dialog"
            aria-label="How the strength is worked out"
            className="absolute left-0 top-6 z-30 flex w-[28rem] max-w-[90vw] flex-col gap-2 rounded-md border border-border bg-background p-3 shadow-lg"
          >
            <p>Worked out from the settings, not from the value on screen: bits are how many different values these settings can make, as a power of 2.</p>
            <table className="w-full">
              <tbody>
                {parts.map((p) => (
                  <tr key={p.label}>
                    <td className="pr-2">{p.label}</td>
                    <td className="text-right tabular-nums">{p.bits.toFixed(1)}</td>
                  </tr>
                ))}
                <tr className="border-t border-border font-medium">
                  <td className="pr-2">
                    Total: 2<sup>{Math.round(bits)}</sup> possible values
                  </td>
                  <td className="text-right tabular-nums">{bits.toFixed(1)}</td>
                </tr>
              </tbody>
            </table>
            <p>Time to crack is the average (half of all values tried):</p>
            <table className="w-full">
              <tbody>
                {ATTACKS.map((a) => (
                  <tr key={a.label} className={a.rate === FAST_HASH_RATE ? "font-bold" : ""}>
                    <td className="pr-2">{a.label}</td>
                    <td className="text-right">{crackTime(bits, a.rate)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p>The meter uses the last, worst case: a leaked database with a fast hash. A short PIN is only safe where it locks after a few tries.</p>
          </div>
        )}
      </div>
    </div>
  );
}
