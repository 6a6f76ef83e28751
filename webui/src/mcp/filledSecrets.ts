// The one mask at every exit of a window call. An operation that fills in
// secrets (vault values, an environment's Secrets, sign-in tokens, script
// values, AWS keys, credentials written in a file) names them here as it
// takes them; every text the call then hands out passes `mask`: the answer
// to the agent and the approval text of a dialog (the bridge masks the
// whole answer, whatever its fields), the error it fails with, and what it
// stores in the response history. The activity log is written from those
// same texts, so it never sees a value either.
import { maskVariants, uniqueLongestFirst } from "../vault";
import { MASK } from "./requestFile";

/** Every occurrence of each text and of the forms it travels in (`maskVariants`), longest first, as "••••". */
export function maskWith(texts: readonly string[], value: string): string {
  return maskForms(formsOf(texts), value);
}

function formsOf(texts: Iterable<string>): string[] {
  const forms: string[] = [];
  for (const t of texts) {
    const trimmed = t.trim();
    if (trimmed.length >= 4) forms.push(...maskVariants(trimmed));
  }
  return uniqueLongestFirst(forms);
}

function maskForms(forms: readonly string[], value: string): string {
  let out = value;
  for (const form of forms) if (out.includes(form)) out = out.split(form).join(MASK);
  return out;
}

/** The secrets one call filled in, and the mask every text it hands out passes. */
export class FilledSecrets {
  private readonly texts = new Set<string>();
  private readonly made = new Set<string>();
  private forms: string[] | null = null;

  /** Names values the call filled in (or may show): each is masked from now on, in every form. */
  add(...texts: readonly (string | null | undefined)[]): void {
    for (const t of texts) {
      if (typeof t === "string" && t.trim() && !this.texts.has(t)) {
        this.texts.add(t);
        this.forms = null;
      }
    }
  }

  /** Adds forms already made (a mask list of `maskVariants`), masked as they are. */
  addForms(forms: readonly string[]): void {
    for (const f of forms) {
      if (f.length >= 4 && !this.made.has(f)) {
        this.made.add(f);
        this.forms = null;
      }
    }
  }

  private get none(): boolean {
    return this.texts.size === 0 && this.made.size === 0;
  }

  /** The text with every filled value, in every form, as "••••". */
  mask(text: string): string {
    if (this.none) return text;
    this.forms ??= uniqueLongestFirst([...formsOf(this.texts), ...this.made]);
    return maskForms(this.forms, text);
  }

  /** The value with every text in it masked, however deep (object keys, which operations name, stay). */
  maskAll<T>(value: T): T {
    if (this.none) return value;
    const walk = (v: unknown, depth: number): unknown => {
      if (typeof v === "string") return this.mask(v);
      if (v === null || typeof v !== "object") return v;
      // Deeper than any answer is built: handed on as masked text, never unmasked.
      if (depth > 64) return this.mask(JSON.stringify(v) ?? "");
      if (Array.isArray(v)) return v.map((x) => walk(x, depth + 1));
      return Object.fromEntries(Object.entries(v as Record<string, unknown>).map(([k, x]) => [k, walk(x, depth + 1)]));
    };
    return walk(value, 0) as T;
  }
}
