// An in-memory stand-in for the back end's key-value commands, for tests.
import { FakeTransport } from "../bridge/testing";

type Options = Record<string, unknown>;
interface Row {
  id: number;
  namespace: string;
  key: string;
  scope: string;
  value: string;
  created_at: number;
  user_arn: string | null;
}

export class FakeKv {
  values = new Map<string, string>();
  rows: Row[] = [];
  ipc = new FakeTransport();
  #id = 1;
  #clock = 1_000;
  /** Commands that fail with this sentence, by name. */
  failing = new Map<string, string>();

  constructor() {
    const scope = (o: Options) => `${o.account_id ?? ""}|${o.region ?? ""}`;
    const at = (o: Options) => `${o.namespace}\u0000${o.key}\u0000${scope(o)}`;
    const opts = (args: unknown) => (args as { options: Options }).options;
    const handle = (name: string, fn: (o: Options) => unknown) => {
      this.ipc.handlers[name] = (args) => {
        const failure = this.failing.get(name);
        if (failure) throw failure;
        return fn(opts(args));
      };
    };
    handle("kv_set", (o) => void this.values.set(at(o), String(o.value)));
    handle("kv_get", (o) => this.values.get(at(o)) ?? null);
    handle("kv_delete", (o) => void this.values.delete(at(o)));
    handle("kv_list", (o) =>
      [...this.values.entries()]
        .map(([k, value]) => ({ parts: k.split("\u0000"), value }))
        .filter(({ parts }) => parts[0] === o.namespace)
        .map(({ parts, value }) => ({ key: parts[1], account_id: "", region: "", value })),
    );
    handle("kv_clear_namespace", (o) => {
      for (const k of [...this.values.keys()]) if (k.startsWith(`${o.namespace}\u0000`)) this.values.delete(k);
    });
    handle("kv_append", (o) => {
      this.rows.push({
        id: this.#id++,
        namespace: String(o.namespace),
        key: String(o.key),
        scope: scope(o),
        value: String(o.value),
        created_at: this.#clock++,
        user_arn: (o.user_arn as string | null) ?? null,
      });
    });
    const mine = (o: Options) => (r: Row) => r.namespace === o.namespace && r.key === o.key && r.scope === scope(o);
    handle("kv_history_list", (o) =>
      this.rows
        .filter(mine(o))
        .sort((a, b) => b.created_at - a.created_at)
        .slice(0, Number(o.limit))
        .map(({ id, value, created_at, user_arn }) => ({ id, value, created_at, user_arn })),
    );
    handle("kv_history_clear", (o) => {
      const match = mine(o);
      this.rows = this.rows.filter((r) => !(match(r) && (o.before == null || r.created_at < Number(o.before))));
    });
    handle("kv_history_delete", (o) => {
      const before = this.rows.length;
      const match = mine(o);
      this.rows = this.rows.filter((r) => !(match(r) && r.id === o.id));
      return this.rows.length < before;
    });
    handle("kv_history_rename", (o) => {
      const from = String(o.from);
      for (const r of this.rows) {
        if (r.namespace !== o.namespace) continue;
        if (r.key === from) r.key = String(o.to);
        else if (r.key.startsWith(`${from}/`)) r.key = String(o.to) + r.key.slice(from.length);
      }
    });
  }

  textKeys(namespace: string): string[] {
    return [...this.values.keys()].filter((k) => k.startsWith(`${namespace}\u0000`)).map((k) => k.split("\u0000")[1]!);
  }
}
