// The IP Location Lookup page: where an IP address is, and what is known about it.
import { useRef, useState } from "react";
import { opener } from "../../bridge";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { fetchText, FetchTimeout, isSuccess } from "../shared/page/httpFetchText";
import { ActionButton, Card, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";
import {
  addRecent,
  classifyIp,
  failureReason,
  hasMap,
  IP_SERVICES,
  lookupUrl,
  mapEmbedUrl,
  mapPageUrl,
  placeOf,
  type LocationAnswer,
  type RecentLookup,
} from "./ipLocation";

const TOOL = "ip-location";
const LIMIT_MS = 30_000;
const SAMPLES = [
  { name: "8.8.8.8", note: "Google Public DNS", content: "8.8.8.8" },
  { name: "1.1.1.1", note: "Cloudflare DNS", content: "1.1.1.1" },
  { name: "9.9.9.9", note: "Quad9 DNS, Switzerland", content: "9.9.9.9" },
  { name: "2001:4860:4860::8888", note: "Google Public DNS over IPv6", badge: "IPv6", content: "2001:4860:4860::8888" },
  { name: "151.101.1.69", note: "A CDN edge (Fastly)", content: "151.101.1.69" },
];

const shown = (v: unknown) => (v === undefined || v === null || v === "" || v === "-" ? null : String(v));

export default function IpLocationPage(_props: ToolPageProps) {
  const [ip, setIp] = usePersistentState("ipAddress", "", TOOL);
  const [location, setLocation] = usePersistentState<LocationAnswer | null>("locationData", null, TOOL);
  const [recent, setRecent] = usePersistentState<RecentLookup[]>("recent", [], TOOL);
  // Where the lookups go; kept as a setting so a test or an operator can point it elsewhere.
  const [services] = usePersistentState("services", IP_SERVICES, TOOL);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [slow, setSlow] = useState(false);
  const run = useRef(0);
  const svc = { ...IP_SERVICES, ...(services && typeof services === "object" ? services : {}) };

  const timed = async <T,>(work: () => Promise<T>): Promise<T> => {
    setBusy(true);
    setSlow(false);
    const slowTimer = setTimeout(() => setSlow(true), 3000);
    try {
      return await work();
    } finally {
      clearTimeout(slowTimer);
      setBusy(false);
      setSlow(false);
    }
  };

  const fetchLocation = async (address: string): Promise<LocationAnswer> => {
    const answer = await fetchText(lookupUrl(address, svc.location), LIMIT_MS);
    if (!isSuccess(answer.status)) throw new Error(failureReason(answer.status, answer.body));
    return JSON.parse(answer.body) as LocationAnswer;
  };
  const reason = (e: unknown) => (e instanceof FetchTimeout ? "Request timed out after 30 seconds" : e instanceof Error ? e.message : String(e));
  const apply = (data: LocationAnswer) => {
    setLocation(data);
    setError(null);
    setRecent((list) => addRecent(Array.isArray(list) ? list : [], { ip: String(data.ip ?? ""), place: placeOf(data), at: Date.now() }));
  };

  const lookUp = async (address: string) => {
    const text = address.trim();
    if (text === "") return setError("Please enter an IP address");
    setIp(text);
    setError(null);
    const id = ++run.current;
    try {
      const data = await timed(() => fetchLocation(text));
      if (id === run.current) apply(data);
    } catch (e) {
      if (id === run.current) setError(`Failed to lookup IP: ${reason(e)}`);
    }
  };

  const myIp = async () => {
    const id = ++run.current;
    setError(null);
    try {
      const data = await timed(async () => {
        let own: string;
        try {
          const answer = await fetchText(svc.myIp, LIMIT_MS);
          if (!isSuccess(answer.status)) throw new Error(answer.statusText);
          own = answer.body.trim();
        } catch (e) {
          throw new Error(`Failed to get your IP: ${reason(e)}`);
        }
        setIp(own);
        try {
          return await fetchLocation(own);
        } catch (e) {
          throw new Error(`Failed to lookup IP: ${reason(e)}`);
        }
      });
      if (id === run.current) apply(data);
    } catch (e) {
      if (id === run.current) setError(e instanceof Error ? e.message : String(e));
    }
  };

  const cls = classifyIp(ip);
  const trimmed = ip.trim();
  const status =
    trimmed === "" ? "IPv4 or IPv6" : cls ? `IPv${cls.version} · ${cls.scope}` : <span className="text-destructive-strong">Not an IPv4 or IPv6 address</span>;
  const loc = location && typeof location === "object" ? location : null;
  const fields: [string, string | null, boolean?][] = loc
    ? [
        ["City", shown(loc.city_name)],
        ["Region", shown(loc.region_name)],
        ["Country", shown(loc.country_name) ? `${loc.country_name} (${loc.country_code ?? ""})` : null],
        ["Zip / postal code", shown(loc.zip_code)],
        ["Time zone", shown(loc.time_zone)],
        ["Coordinates", typeof loc.latitude === "number" && typeof loc.longitude === "number" ? `${loc.latitude}, ${loc.longitude}` : null],
        ["Network (AS)", shown(loc.as), true],
        ["ASN", shown(loc.asn)],
        ["Proxy", typeof loc.is_proxy === "boolean" ? (loc.is_proxy ? "Yes" : "No") : null],
      ]
    : [];

  return (
    <div className="grid gap-3 pb-4 lg:grid-cols-2">
      <div className="flex flex-col gap-3">
        <Card
          title="IP address"
          bar={
            <>
              <ActionButton title="Look up this computer's public IP" disabled={busy} onClick={() => void myIp()}>
                My IP
              </ActionButton>
              <SampleButton samples={busy ? [] : SAMPLES} onLoad={(s) => void lookUp(s.content)} />
            </>
          }
          right={
            <ActionButton
              disabled={trimmed === "" && !loc}
              onClick={() => {
                setIp("");
                setLocation(null);
                setError(null);
              }}
            >
              Clear
            </ActionButton>
          }
          status={<span data-testid="ip-class">{status}</span>}
        >
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              if (!busy) void lookUp(ip);
            }}
          >
            <TextInput
              aria-label="IP address"
              className="flex-1"
              placeholder="e.g. 8.8.8.8 or 2001:4860:4860::8888"
              value={ip}
              disabled={busy}
              onValue={setIp}
            />
            <button
              type="submit"
              disabled={busy || trimmed === ""}
              className="inline-flex h-8 items-center gap-1 rounded-md bg-brand-teal-fill px-3 text-sm text-white disabled:opacity-40"
            >
              {busy ? (
                <>
                  <span className="animate-spin" aria-hidden="true">
                    ⟳
                  </span>
                  {slow ? "Still looking…" : "Looking up"}
                </>
              ) : (
                "Look up"
              )}
            </button>
          </form>
          {cls && !cls.routable && (
            <p className="mt-2 text-xs text-muted-foreground">
              A {cls.scope.toLowerCase()} address is not on the public internet, so a location service has nothing to say about it.
            </p>
          )}
        </Card>
        <Card
          title="Recent lookups"
          right={
            <ActionButton title="Forget the recent lookups" disabled={recent.length === 0} onClick={() => setRecent([])}>
              Clear
            </ActionButton>
          }
        >
          {recent.length === 0 ? (
            <p className="text-muted-foreground"> The last 8 addresses you look up, to go back to in one click.</p>
          ) : (
            <div data-testid="ip-recent" className="flex flex-col gap-1">
              {recent.map((r) => (
                <button
                  key={r.ip}
                  type="button"
                  disabled={busy}
                  title={`Look up ${r.ip} again`}
                  className="flex items-center gap-2 rounded px-2 py-1 text-left text-xs hover:bg-accent"
                  onClick={() => void lookUp(r.ip)}
                >
                  <span className="font-mono">{r.ip}</span>
                  <span>{r.place}</span>
                  <span className="ml-auto text-muted-foreground">{new Date(r.at).toLocaleDateString()}</span>
                </button>
              ))}
            </div>
          )}
        </Card>
      </div>
      <div className="flex flex-col gap-3">
        <Card
          title={loc?.ip ? `Location of ${loc.ip}` : "Location"}
          status={`Location data from ip2location.io; it allows 1,000 lookups a day without an API key.`}
        >
          {error ? (
            <div role="alert" data-testid="ip-error" className="rounded-md border border-destructive/50 bg-destructive/10 p-3">
              <div className="font-medium text-destructive-strong">Lookup failed</div>
              <div className="text-xs">{error}</div>
              {trimmed !== "" && (
                <button type="button" className="mt-2 rounded-md border border-border px-2 py-1 text-xs hover:bg-accent" onClick={() => void lookUp(ip)}>
                  Try again
                </button>
              )}
            </div>
          ) : loc ? (
            <dl data-testid="ip-fields" className="grid grid-cols-2 gap-2">
              {fields.map(([label, value, wide]) => (
                <div key={label} className={wide ? "col-span-2" : ""}>
                  <dt className="text-xs text-muted-foreground">{label}</dt>
                  <dd className="flex items-center gap-1 select-text">
                    {value ?? "—"}
                    {value !== null && <CopyButton text={value} />}
                  </dd>
                </div>
              ))}
            </dl>
          ) : (
            <p className="text-muted-foreground">Look up an address, use My IP, or try Sample.</p>
          )}
        </Card>
        {!error && hasMap(loc) && (
          <Card
            title="Map"
            right={
              <ActionButton onClick={() => void opener.openUrl(mapPageUrl(loc.latitude, loc.longitude, svc.map)).catch(() => undefined)}>Open map</ActionButton>
            }
            status={`Around ${[shown(loc.city_name), shown(loc.country_name)].filter(Boolean).join(", ")} · IP locations are approximate · © OpenStreetMap contributors`}
          >
            <iframe
              data-testid="ip-map"
              title={`Map around ${loc.city_name ?? ""}`}
              src={mapEmbedUrl(loc.latitude, loc.longitude, svc.map)}
              loading="lazy"
              sandbox="allow-scripts allow-same-origin"
              referrerPolicy="no-referrer"
              className="h-[360px] w-full rounded border-0"
            />
          </Card>
        )}
      </div>
    </div>
  );
}
