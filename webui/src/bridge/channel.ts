import { transport } from "./transport";

/** What the back end sends on a channel, before ordering. */
export type ChannelPayload<T> = { message: T; index: number } | { end: true; index: number };

const rethrowLater = (error: unknown) =>
  setTimeout(() => {
    throw error;
  }, 0);

/**
 * A per-call channel. Create one for every call that streams, set
 * `onmessage`, and pass the channel as the command's channel argument
 * (`onEvent` or `onProgress`). Messages reach `onmessage` in index order even
 * when they arrive out of order; the end marker releases the channel once
 * every message before it has been delivered.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  #next = 0;
  #early = new Map<number, T>();
  #end: number | null = null;
  #released = false;

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transport().transformCallback((payload) => this.#receive(payload as ChannelPayload<T>));
  }

  /** Whether the end marker has arrived and every message was delivered. */
  get released(): boolean {
    return this.#released;
  }

  #deliver(message: T) {
    try {
      this.onmessage(message);
    } catch (error) {
      // A failing handler does not stop delivery.
      rethrowLater(error);
    }
  }

  #receive(payload: ChannelPayload<T>) {
    if (this.#released || !payload || typeof payload.index !== "number") return;
    if ("end" in payload) {
      if (payload.index === this.#next) this.#release();
      else this.#end = payload.index;
      return;
    }
    if (payload.index !== this.#next) {
      if (payload.index > this.#next) this.#early.set(payload.index, payload.message);
      return;
    }
    this.#deliver(payload.message);
    this.#next += 1;
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#deliver(message);
      this.#next += 1;
    }
    if (this.#end !== null && this.#next === this.#end) this.#release();
  }

  #release() {
    this.#released = true;
    this.#early.clear();
    transport().unregisterCallback(this.id);
  }

  /** How a channel travels in a call's arguments. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
