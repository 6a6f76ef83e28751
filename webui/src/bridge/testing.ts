// A stand-in for the shell's transport in unit tests: records calls,
// answers them through handlers, and delivers to registered callbacks.
import type { InvokeArgs, InvokeOptions, Transport } from "./transport";

export interface RecordedCall {
  cmd: string;
  args: InvokeArgs;
  options?: InvokeOptions;
}

type Handler = (args: InvokeArgs, options?: InvokeOptions) => unknown;

export class FakeTransport implements Transport {
  calls: RecordedCall[] = [];
  handlers: Record<string, Handler> = {};
  callbacks = new Map<number, (payload: unknown) => void>();
  #next = 1;
  #answering = new Set<Promise<unknown>>();

  invoke(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<unknown> {
    // Arguments travel as JSON: channels become their "__CHANNEL__:id" text.
    const sent = args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args) ? args : (JSON.parse(JSON.stringify(args)) as InvokeArgs);
    this.calls.push({ cmd, args: sent, options });
    const handler = this.handlers[cmd];
    const answer = Promise.resolve().then(() => (handler ? handler(sent, options) : null));
    const settled = answer.then(
      () => undefined,
      () => undefined,
    );
    this.#answering.add(settled);
    void settled.then(() => this.#answering.delete(settled));
    return answer;
  }

  /** Calls whose answer has not come yet. */
  get busy(): number {
    return this.#answering.size;
  }

  /** Resolves once every call made so far, and every call made meanwhile, has its answer. */
  async idle(): Promise<void> {
    while (this.#answering.size > 0) await Promise.all(this.#answering);
  }

  transformCallback(callback: (payload: unknown) => void): number {
    const id = this.#next++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  deliver(id: number, payload: unknown): void {
    this.callbacks.get(id)?.(payload);
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}
