// Every change of the vault is a plan: a pure function of the current
// records that answers the records to set, the paths to remove and the
// items to put in the trash, or one sentence saying why it cannot be done.
import {
  CannotSet,
  carrySecret,
  fieldLabel,
  isEmptyValue,
  leafPointers,
  isSecretPointer,
  markSecret,
  parsePointer,
  pointerOf,
  removeAt,
  setAt,
  walk,
  type Step,
} from "./fields";
import { normalizeHost } from "./hosts";
import { ancestors, isInside, joinPath, lastName, parentPath, pathExists, pathsUnder, validateVaultPath } from "./paths";
import { isItem, type HostTime, type Json, type PlanResult, type VaultItem, type VaultPlan, type VaultRecord, type VaultRecords } from "./types";
import { isObject } from "../common/isObject";

const fail = (error: string): PlanResult => ({ ok: false, error });
const plan = (p: Partial<VaultPlan>): PlanResult => ({ ok: true, plan: { set: [], remove: [], trash: [], ...p } });
const setOne = (path: string, record: VaultRecord) => plan({ set: [[path, record]] });
const noItem = (path: string) => fail(`There is no secret ${path}.`);

/** The path is good, nothing is there, and no ancestor is an item; else the sentence. */
export function checkFreePath(records: VaultRecords, path: string): string | null {
  const bad = validateVaultPath(path);
  if (bad) return bad;
  if (pathExists(records, path)) return `${path} already exists.`;
  const blocking = ancestors(path).find((a) => isItem(records.get(a)));
  return blocking ? `${blocking} is a secret, so nothing can go inside it.` : null;
}

function newItem(value: Json, now: number): VaultItem {
  return { kind: "item", value, secret: leafPointers(value), note: "", created_ms: now, updated_ms: now };
}

export function planCreateItem(path: string, value: Json = {}, now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const bad = checkFreePath(records, path);
    return bad ? fail(bad) : setOne(path, newItem(value, now));
  };
}

export function planCreateFolder(path: string, now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const bad = checkFreePath(records, path);
    return bad ? fail(bad) : setOne(path, { kind: "folder", created_ms: now });
  };
}

export interface ItemChanges {
  value?: Json;
  secret?: string[];
  note?: string;
  hosts?: string[];
  hostDays?: { host: string; days: number };
  hostVia?: HostTime["via"];
  renewHosts?: string[];
}

/** The item with the changes applied (the path must hold an item). */
function updatedItem(old: VaultItem, changes: ItemChanges, now: number): VaultItem {
  const value = changes.value !== undefined ? changes.value : old.value;
  const unchanged = JSON.stringify(value) === JSON.stringify(old.value);
  const secret = changes.secret ?? (unchanged ? old.secret : carrySecret(old.value, old.secret, value));
  const hosts = changes.hosts ?? old.hosts;
  let hostTimes = old.host_times;
  if (changes.hosts !== undefined || changes.hostDays !== undefined) {
    const via = changes.hostVia ?? "added";
    const renew = new Set(changes.renewHosts ?? []);
    const listedBefore = new Set(old.hosts ?? []);
    hostTimes = {};
    for (const host of hosts ?? []) {
      const before = old.host_times?.[host];
      if (renew.has(host)) hostTimes[host] = { ...before, at_ms: now, via };
      else if (before) hostTimes[host] = changes.hostDays?.host === host ? { ...before, days: changes.hostDays.days } : before;
      else if (!listedBefore.has(host)) hostTimes[host] = { at_ms: now, via };
    }
  }
  const item: VaultItem = { ...old, value, secret, note: changes.note ?? old.note, updated_ms: now };
  delete item.hosts;
  delete item.host_times;
  if (hosts !== undefined) item.hosts = hosts;
  if (hostTimes !== undefined) item.host_times = hostTimes;
  return item;
}

export function planUpdateItem(path: string, changes: ItemChanges, now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const old = records.get(path);
    if (!isItem(old)) return noItem(path);
    return setOne(path, updatedItem(old, changes, now));
  };
}

export function planSetFieldSecret(path: string, pointer: string, on: boolean, now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const old = records.get(path);
    if (!isItem(old)) return noItem(path);
    return planUpdateItem(path, { secret: markSecret(old.value, old.secret, pointer, on) }, now)(records);
  };
}

const sameSteps = (a: readonly Step[], b: readonly Step[]) => pointerOf(a) === pointerOf(b);

export function planRenameField(path: string, from: Step[], to: Step[], now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const old = records.get(path);
    if (!isItem(old)) return noItem(path);
    const refused = fail("That name is taken, or cannot hold a value.");
    const moving = walk(old.value, from);
    if (!moving.found || to.length === 0 || walk(old.value, to).found) return refused;
    const toParent = walk(old.value, to.slice(0, -1));
    if (toParent.found && (typeof toParent.value !== "object" || toParent.value === null)) return refused;

    let value: Json;
    const fromParent = walk(old.value, from.slice(0, -1));
    if (sameSteps(from.slice(0, -1), to.slice(0, -1)) && fromParent.found && isObject<Json>(fromParent.value)) {
      const renamed = Object.fromEntries(Object.entries(fromParent.value).map(([k, v]) => [k === String(from.at(-1)) ? String(to.at(-1)) : k, v]));
      value = setAt(old.value, from.slice(0, -1), renamed);
    } else {
      try {
        value = setAt(removeAt(old.value, from), to, moving.value);
      } catch (e) {
        if (e instanceof CannotSet) return refused;
        throw e;
      }
    }

    // The moved part keeps its secret pointers under its new name, and stays
    // covered (or uncovered) as it was; the rest keeps what still exists.
    const fromPtr = pointerOf(from);
    const toPtr = pointerOf(to);
    const covers = (s: string, p: string) => s === "" || p === s || p.startsWith(`${s}/`);
    const coveredBefore = old.secret.some((s) => covers(s, fromPtr));
    const secretBefore = isSecretPointer(old.secret, fromPtr);
    let secret = [...new Set(old.secret.map((s) => (covers(fromPtr, s) && s !== "" ? toPtr + s.slice(fromPtr.length) : s)))].filter(
      (s) => walk(value, parsePointer(s)).found,
    );
    const coveredNow = secret.some((s) => covers(s, toPtr));
    if (coveredBefore && !coveredNow) secret.push(toPtr);
    if (!secretBefore && coveredNow) secret = markSecret(value, secret, toPtr, false);
    return setOne(path, { ...old, value, secret, updated_ms: now });
  };
}

/** How a field is named in sentences: /db/password as db.password. */
const fieldName = (steps: readonly Step[]) => pointerOf(steps).slice(1).replaceAll("/", ".");

export interface SetFieldOptions {
  replace?: boolean;
  now?: number;
}

export function planSetField(path: string, steps: Step[] | null, value: Json, secret: boolean, options: SetFieldOptions = {}) {
  const now = options.now ?? Date.now();
  return (records: VaultRecords): PlanResult => {
    const at = records.get(path);
    if (at?.kind === "folder" || pathsUnder(records, path).some((p) => p !== path)) {
      return fail(`${path} is a folder; name an item in it, e.g. ${joinPath(path, "item")}.`);
    }
    let item: VaultItem;
    if (isItem(at)) {
      if (!steps || steps.length === 0) return fail(`${path} already exists; name a field to add, e.g. #token.`);
      if (walk(at.value, steps).found && !options.replace) return fail(`${path} already has ${fieldName(steps)}.`);
      const parent = walk(at.value, steps.slice(0, -1));
      const leafParent = () => fail("That field would go inside a value that is not an object.");
      if (parent.found && (typeof parent.value !== "object" || parent.value === null)) return leafParent();
      let next: Json;
      try {
        next = setAt(at.value, steps, value);
      } catch (e) {
        if (e instanceof CannotSet) return leafParent();
        throw e;
      }
      item = { ...at, value: next, secret: carrySecret(at.value, at.secret, next), updated_ms: now };
    } else {
      const bad = checkFreePath(records, path);
      if (bad) return fail(bad);
      item = newItem(steps && steps.length ? setAt({}, steps, value) : value, now);
    }
    item.secret = markSecret(item.value, item.secret, pointerOf(steps ?? []), secret);
    return setOne(path, item);
  };
}

export interface ImportEntry {
  steps: Step[];
  value: Json;
  secret: boolean;
}

export function planImportFields(path: string, entries: ImportEntry[], options: SetFieldOptions = {}) {
  const now = options.now ?? Date.now();
  return (records: VaultRecords): PlanResult => {
    if (entries.length === 0) return fail("Nothing to add.");
    const before = records.get(path);
    const working = new Map(records);
    for (const entry of entries) {
      const result = planSetField(path, entry.steps, entry.value, entry.secret, { replace: true, now })(working);
      if (!result.ok) return result;
      for (const [p, r] of result.plan.set) working.set(p, r);
    }
    if (isItem(before) && !options.replace) {
      const taken = entries.filter((e) => walk(before.value, e.steps).found).map((e) => fieldLabel(e.steps));
      if (taken.length) return fail(`${path} already has ${taken.join(", ")}.`);
    }
    return setOne(path, working.get(path)!);
  };
}

export function planApproveHosts(path: string, hosts: string[], now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    const old = records.get(path);
    if (!isItem(old)) return noItem(path);
    const approved = [...new Set(hosts.map(normalizeHost).filter(Boolean))];
    const listed = old.hosts ?? [];
    const all = [...listed, ...approved.filter((h) => !listed.includes(h))];
    return planUpdateItem(path, { hosts: all, hostVia: "approved", renewHosts: approved }, now)(records);
  };
}

const missing = (path: string) => fail(`${path} does not exist.`);

function move(records: VaultRecords, from: string, to: string, keepSource: boolean, now: number): PlanResult {
  if (isInside(to, from)) return fail(`${to} is inside ${from}.`);
  const bad = checkFreePath(records, to);
  if (bad) return fail(bad);
  const sources = pathsUnder(records, from);
  const set: [string, VaultRecord][] = sources.map((p) => {
    const record = records.get(p)!;
    const copy: VaultRecord = !keepSource
      ? record
      : record.kind === "item"
        ? { ...structuredClone(record), created_ms: now, updated_ms: now }
        : { kind: "folder", created_ms: now };
    return [to + p.slice(from.length), copy];
  });
  if (set.length === 0) set.push([to, { kind: "folder", created_ms: now }]);
  return plan({ set, remove: keepSource ? [] : sources });
}

export function planRename(from: string, to: string, now = Date.now()) {
  return (records: VaultRecords): PlanResult => {
    if (!pathExists(records, from)) return missing(from);
    const holdsValue = pathsUnder(records, from).some((p) => {
      const r = records.get(p);
      return isItem(r) && !isEmptyValue(r.value);
    });
    if (holdsValue) {
      return fail(
        `${from} holds a value, so it cannot be renamed or moved: notes may refer to it. Duplicate it to ${to} instead, then delete ${from} once nothing uses it.`,
      );
    }
    return move(records, from, to, false, now);
  };
}

export function planDuplicate(from: string, to: string, now = Date.now()) {
  return (records: VaultRecords): PlanResult => (pathExists(records, from) ? move(records, from, to, true, now) : missing(from));
}

export function planDelete(path: string) {
  return (records: VaultRecords): PlanResult => {
    if (!pathExists(records, path)) return missing(path);
    const remove = pathsUnder(records, path);
    const trash = remove.flatMap((p): [string, VaultItem][] => {
      const r = records.get(p);
      return isItem(r) ? [[p, r]] : [];
    });
    return plan({ remove, trash });
  };
}

export function planRestore(item: VaultItem, path: string) {
  return (records: VaultRecords): PlanResult => {
    const bad = checkFreePath(records, path);
    return bad ? fail(`${bad} Restore it under another name.`) : setOne(path, item);
  };
}

/** A free name for a copy beside the path: name-copy, name-copy-2, name-copy-3, … */
export function nextCopyPath(records: VaultRecords, path: string): string {
  const folder = parentPath(path);
  const name = lastName(path);
  for (let n = 1; ; n++) {
    const candidate = joinPath(folder, n === 1 ? `${name}-copy` : `${name}-copy-${n}`);
    if (!pathExists(records, candidate)) return candidate;
  }
}
