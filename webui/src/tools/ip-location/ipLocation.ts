// Classifying a typed address, and the services the IP location page asks.

/** Where the page looks things up. The map host must stay one the content policy lets into frames. */
export const IP_SERVICES = {
  location: "https://api.ip2location.io/",
  myIp: "https://api.ipify.org/",
  map: "https://www.openstreetmap.org",
};

export interface IpClass {
  version: 4 | 6;
  scope: string;
  routable: boolean;
}

function v4Parts(text: string): number[] | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((p) => p <= 255) ? parts : null;
}

function v4Scope([a, b, c, d]: number[]): [string, boolean] {
  if (a === 10 || (a === 172 && b! >= 16 && b! <= 31) || (a === 192 && b === 168)) return ["Private (RFC 1918)", false];
  if (a === 127) return ["Loopback", false];
  if (a === 169 && b === 254) return ["Link-local (APIPA, cloud metadata)", false];
  if (a === 100 && b! >= 64 && b! <= 127) return ["Carrier-grade NAT (RFC 6598)", false];
  if ((a === 192 && b === 0 && c === 2) || (a === 198 && b === 51 && c === 100) || (a === 203 && b === 0 && c === 113))
    return ["Documentation (RFC 5737)", false];
  if (a === 198 && (b === 18 || b === 19)) return ["Benchmarking (RFC 2544)", false];
  if (a! >= 224 && a! <= 239) return ["Multicast", false];
  if (a === 0) return ['"This network" (0.0.0.0/8)', false];
  if (a === 255 && b === 255 && c === 255 && d === 255) return ["Broadcast", false];
  if (a! >= 240) return ["Reserved (240.0.0.0/4)", false];
  return ["Public", true];
}

/** The eight 16-bit groups of an IPv6 text, or null. */
export function v6Groups(input: string): number[] | null {
  let text = input;
  if (text.startsWith("[") && text.endsWith("]")) text = text.slice(1, -1);
  const zone = text.indexOf("%");
  if (zone >= 0) text = text.slice(0, zone);
  const lastColon = text.lastIndexOf(":");
  if (lastColon >= 0 && text.slice(lastColon + 1).includes(".")) {
    const v4 = v4Parts(text.slice(lastColon + 1));
    if (!v4) return null;
    text = `${text.slice(0, lastColon + 1)}${((v4[0]! << 8) | v4[1]!).toString(16)}:${((v4[2]! << 8) | v4[3]!).toString(16)}`;
  }
  const halves = text.split("::");
  if (halves.length > 2) return null;
  const split = (s: string) => (s === "" ? [] : s.split(":"));
  const head = split(halves[0]!);
  const tail = halves.length === 2 ? split(halves[1]!) : [];
  let groups: string[];
  if (halves.length === 1) {
    if (head.length !== 8) return null;
    groups = head;
  } else {
    if (head.length + tail.length > 7) return null;
    groups = [...head, ...Array<string>(8 - head.length - tail.length).fill("0"), ...tail];
  }
  if (!groups.every((g) => /^[0-9a-f]{1,4}$/i.test(g))) return null;
  return groups.map((g) => Number.parseInt(g, 16));
}

function v6Scope(g: number[]): [string, boolean] {
  const zeros = (n: number) => g.slice(0, n).every((x) => x === 0);
  if (zeros(8)) return ["Unspecified (::)", false];
  if (zeros(7) && g[7] === 1) return ["Loopback (::1)", false];
  if (zeros(5) && g[5] === 0xffff) return ["IPv4-mapped", true];
  const g0 = g[0]!;
  if ((g0 & 0xffc0) === 0xfe80) return ["Link-local (fe80::/10)", false];
  if ((g0 & 0xfe00) === 0xfc00) return ["Unique local (fc00::/7, private)", false];
  if ((g0 & 0xff00) === 0xff00) return ["Multicast", false];
  if (g0 === 0x2001 && g[1] === 0x0db8) return ["Documentation (2001:db8::/32)", false];
  if ((g0 & 0xe000) === 0x2000) return ["Public (global unicast)", true];
  return ["Reserved", false];
}

export function classifyIp(input: string): IpClass | null {
  const text = input.trim();
  const v4 = v4Parts(text);
  if (v4) {
    const [scope, routable] = v4Scope(v4);
    return { version: 4, scope, routable };
  }
  const v6 = v6Groups(text);
  if (v6) {
    const [scope, routable] = v6Scope(v6);
    return { version: 6, scope, routable };
  }
  return null;
}

export interface LocationAnswer {
  ip?: string;
  city_name?: string;
  region_name?: string;
  country_name?: string;
  country_code?: string;
  zip_code?: string;
  time_zone?: string;
  latitude?: number;
  longitude?: number;
  as?: string;
  asn?: string;
  is_proxy?: boolean;
}

export interface RecentLookup {
  ip: string;
  place: string;
  at: number;
}

export function placeOf(a: LocationAnswer): string {
  const parts = [a.city_name, a.country_code].filter((v): v is string => typeof v === "string" && v !== "" && v !== "-");
  return parts.length > 0 ? parts.join(", ") : "Unknown";
}

export function addRecent(list: readonly RecentLookup[], entry: RecentLookup): RecentLookup[] {
  return [entry, ...list.filter((e) => e.ip !== entry.ip)].slice(0, 8);
}

export function lookupUrl(ip: string, base = IP_SERVICES.location): string {
  return `${base}?ip=${encodeURIComponent(ip)}`;
}

export function hasMap(a: LocationAnswer | null): a is LocationAnswer & { latitude: number; longitude: number } {
  return !!a && typeof a.latitude === "number" && typeof a.longitude === "number" && !(a.latitude === 0 && a.longitude === 0);
}

export function mapEmbedUrl(lat: number, lon: number, host = IP_SERVICES.map): string {
  const bbox = [lon - 0.25, lat - 0.15, lon + 0.25, lat + 0.15].map((n) => n.toFixed(4)).join(",");
  return `${host}/export/embed.html?bbox=${encodeURIComponent(bbox)}&layer=mapnik&marker=${encodeURIComponent(`${lat},${lon}`)}`;
}

export function mapPageUrl(lat: number, lon: number, host = IP_SERVICES.map): string {
  return `${host}/?mlat=${lat}&mlon=${lon}#map=11/${lat}/${lon}`;
}

/** The reason of a failed lookup answer: the body's `error` text when it is JSON with one. */
export function failureReason(status: number, body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: unknown };
    if (parsed && typeof parsed === "object" && parsed.error !== undefined) {
      const e = parsed.error;
      if (typeof e === "string") return e;
      if (e && typeof e === "object" && typeof (e as { error_message?: unknown }).error_message === "string")
        return (e as { error_message: string }).error_message;
    }
  } catch {
    /* not JSON */
  }
  return `API request failed with status ${status}`;
}
