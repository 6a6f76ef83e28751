// Takes a copied secret off the clipboard again after a while, unless
// something else has been copied since.

export interface TextClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export const CLEAR_AFTER_MS = 30_000;

export class ClipboardGuard {
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #clipboard: TextClipboard;
  readonly #delay: number;

  constructor(clipboard: TextClipboard, delay = CLEAR_AFTER_MS) {
    this.#clipboard = clipboard;
    this.#delay = delay;
  }

  /** `value` was just copied: clear it in `delay` ms, dropping any earlier pending clean-up. */
  copied(value: string): void {
    this.dispose();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#clear(value);
    }, this.#delay);
  }

  async #clear(value: string): Promise<void> {
    try {
      if ((await this.#clipboard.readText()) === value) await this.#clipboard.writeText("");
    } catch {
      // The clipboard may hold no text or refuse: nothing to clean then.
    }
  }

  dispose(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }
}
