// Chains of operations by name: an operation starts when the previous one
// under the same name has settled, whatever its outcome. A name is dropped
// once its chain runs empty.
export class SerialQueues {
  #tails = new Map<string, Promise<unknown>>();

  run<T>(name: string, op: () => Promise<T>): Promise<T> {
    const before = this.#tails.get(name) ?? Promise.resolve();
    const run = before.then(op, op);
    const tail = run.catch(() => undefined);
    this.#tails.set(name, tail);
    void tail.then(() => {
      if (this.#tails.get(name) === tail) this.#tails.delete(name);
    });
    return run;
  }

  /** Names with operations still waiting or running (for tests). */
  get busy(): number {
    return this.#tails.size;
  }

  /** Resolves once every chain has run empty, those added meanwhile too (for tests). */
  async idle(): Promise<void> {
    while (this.#tails.size > 0) await Promise.all(this.#tails.values());
  }
}
