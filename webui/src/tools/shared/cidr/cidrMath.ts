// IPv4 blocks in CIDR notation: parsing, the network a block describes, its
// split into smaller blocks and the blocks that hold an address. Shared by
// the CIDR calculator and the CIDR checker.

export interface Network {
  networkAddress: string;
  broadcastAddress: string;
  firstUsableIp: string;
  lastUsableIp: string;
  totalIps: number;
  usableIps: number;
  subnetMask: string;
  wildcardMask: string;
  prefixLength: number;
}

export interface SubnetRow {
  cidr: string;
  networkAddress: string;
  broadcastAddress: string;
  firstUsableIp: string;
  lastUsableIp: string;
  usableIps: number;
  subnetMask: string;
  totalIps: number;
}

export const NETWORK_FIELDS: readonly (keyof Network)[] = [
  "networkAddress",
  "broadcastAddress",
  "firstUsableIp",
  "lastUsableIp",
  "totalIps",
  "usableIps",
  "subnetMask",
  "wildcardMask",
  "prefixLength",
];

/**
 * An address's number, read from the part's leading digits as a browser reads
 * an integer ("12x" is 12), or NaN when it has none. Digits with a leading
 * zero are refused because some readers take `010` as octal (8) and others as
 * ten, so the text names no one address.
 */
function octet(part: string): number {
  const digits = /^\d{1,4}/.exec(part)?.[0];
  if (digits === undefined || (digits.length > 1 && digits.startsWith("0"))) return Number.NaN;
  return Number(digits);
}

export function ipText(n: number): string {
  return [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join(".");
}

/** The address and prefix of a CIDR text, or null when it is not valid. */
export function parseCidr(text: string): { address: number; prefix: number } | null {
  const parts = text.trim().split("/");
  if (parts.length !== 2 || parts[0] === "" || parts[1] === "") return null;
  // Zeros before a prefix length change nothing: a length is never octal.
  const prefix = /^\d{1,3}$/.test(parts[1]!) ? Number(parts[1]) : Number.NaN;
  if (!(prefix >= 0 && prefix <= 32)) return null;
  const octets = parts[0]!.split(".");
  if (octets.length !== 4) return null;
  let address = 0;
  for (const o of octets) {
    const v = octet(o);
    if (!(v >= 0 && v <= 255)) return null;
    address = address * 256 + v;
  }
  return { address, prefix };
}

export function isValidCidr(text: string): boolean {
  return parseCidr(text) !== null;
}

/** A strict dotted IPv4 address (four numbers of one to three digits, each 0 to 255). */
export function parseIpv4(text: string): number | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  let n = 0;
  for (let i = 1; i <= 4; i++) {
    const v = Number(m[i]);
    if (v > 255) return null;
    n = n * 256 + v;
  }
  return n;
}

function maskOf(prefix: number): number {
  return prefix === 0 ? 0 : (0xffffffff << (32 - prefix)) >>> 0;
}

/** The network of the block of `prefix` that holds `address`. */
export function networkOf(address: number, prefix: number): Network {
  const mask = maskOf(prefix);
  const network = (address & mask) >>> 0;
  const total = 2 ** (32 - prefix);
  const broadcast = network + total - 1;
  const roomy = total > 2;
  return {
    networkAddress: ipText(network),
    broadcastAddress: ipText(broadcast),
    firstUsableIp: ipText(roomy ? network + 1 : network),
    lastUsableIp: ipText(roomy ? broadcast - 1 : broadcast),
    totalIps: total,
    usableIps: Math.max(0, total - 2),
    subnetMask: ipText(mask),
    wildcardMask: ipText(~mask >>> 0),
    prefixLength: prefix,
  };
}

export function calculateNetwork(text: string): Network | null {
  const parsed = parseCidr(text);
  return parsed ? networkOf(parsed.address, parsed.prefix) : null;
}

/** What Calculate shows for a text: its network, or no network at all and the notice why. */
export function calculation(text: string): { network: Network; notice: null } | { network: null; notice: string } {
  const network = calculateNetwork(text);
  return network ? { network, notice: null } : { network: null, notice: "Invalid CIDR format" };
}

/** The slider's range for a network of prefix p; low > high when there is none. */
export function splitRange(prefix: number): { low: number; high: number } {
  return { low: Math.max(prefix + 1, 1), high: Math.min(prefix + 7, 32) };
}

export function defaultSplitPrefix(prefix: number): number {
  const { low, high } = splitRange(prefix);
  return Math.max(low, Math.min(prefix + 4, high));
}

/** The blocks of prefix `n` that make up `network`, in address order (none unless p < n ≤ 32). */
export function splitNetwork(network: Network, n: number): SubnetRow[] {
  const p = network.prefixLength;
  if (!Number.isInteger(n) || n <= p || n > 32) return [];
  const base = parseIpv4(network.networkAddress) ?? 0;
  const size = 2 ** (32 - n);
  const rows: SubnetRow[] = [];
  for (let i = 0; i < 2 ** (n - p); i++) {
    const net = networkOf(base + i * size, n);
    rows.push({
      cidr: `${net.networkAddress}/${n}`,
      networkAddress: net.networkAddress,
      broadcastAddress: net.broadcastAddress,
      firstUsableIp: net.firstUsableIp,
      lastUsableIp: net.lastUsableIp,
      usableIps: net.usableIps,
      subnetMask: net.subnetMask,
      totalIps: net.totalIps,
    });
  }
  return rows;
}

export function filterSubnets(rows: readonly SubnetRow[], query: string): SubnetRow[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...rows];
  return rows.filter((r) =>
    [r.networkAddress, r.broadcastAddress, r.firstUsableIp, r.lastUsableIp, r.subnetMask, r.cidr].some((v) => v.toLowerCase().includes(q)),
  );
}

/** A stored network that is whole, else null. */
export function repairNetwork(value: unknown): Network | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (!NETWORK_FIELDS.every((f) => f in v)) return null;
  const p = v.prefixLength;
  if (typeof p !== "number" || !(p >= 0 && p <= 32)) return null;
  return value as Network;
}

/** "IP Addresses" of the notation chart: plain below 1024, K up to 512K, M from 1M. */
export function chartCount(prefix: number): string {
  const total = 2 ** (32 - prefix);
  if (total < 1024) return String(total);
  if (total < 1024 * 1024) return `${total / 1024}K`;
  return `${total / (1024 * 1024)}M`;
}

export interface MembershipResult {
  cidr: string;
  belongs: boolean;
  range: string;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

export function checkMembership(ipText: string, list: string): Checked<MembershipResult[]> {
  const ip = ipText.trim();
  if (ip === "") return { ok: false, error: "Please enter an IP address to check" };
  const address = parseIpv4(ip);
  if (address === null) return { ok: false, error: "Please enter a valid IP address" };
  const entries = list
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
  if (entries.length === 0) return { ok: false, error: "Please enter at least one CIDR block" };
  return {
    ok: true,
    value: entries.map((cidr) => {
      const net = calculateNetwork(cidr);
      if (!net) return { cidr, belongs: false, range: "Invalid CIDR" };
      const lo = parseIpv4(net.networkAddress)!;
      const hi = parseIpv4(net.broadcastAddress)!;
      return { cidr, belongs: address >= lo && address <= hi, range: `${net.firstUsableIp} - ${net.lastUsableIp}` };
    }),
  };
}

export interface ContainingNetwork {
  cidr: string;
  networkAddress: string;
  broadcastAddress: string;
  subnetMask: string;
  totalIps: number;
  usableIps: number;
  prefixLength: number;
}

export function containingNetworks(ipInput: string): Checked<ContainingNetwork[]> {
  const ip = ipInput.trim();
  if (ip === "") return { ok: false, error: "Please enter an IP address" };
  const address = parseIpv4(ip);
  if (address === null) return { ok: false, error: "Please enter a valid IP address" };
  const rows: ContainingNetwork[] = [];
  for (let p = 32; p >= 0; p--) {
    const n = networkOf(address, p);
    rows.push({
      cidr: `${n.networkAddress}/${p}`,
      networkAddress: n.networkAddress,
      broadcastAddress: n.broadcastAddress,
      subnetMask: n.subnetMask,
      totalIps: n.totalIps,
      usableIps: n.usableIps,
      prefixLength: p,
    });
  }
  return { ok: true, value: rows };
}
