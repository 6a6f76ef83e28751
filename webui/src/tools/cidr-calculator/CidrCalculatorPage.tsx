// The CIDR calculator page: an IPv4 or IPv6 block's addresses, mask and ranges.
import { useEffect, useMemo, useState } from "react";
import { SampleButton } from "../../formatters/frame/SampleButton";
import { usePersistentState } from "../../state/usePersistentState";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import {
  calculation,
  chartCount,
  defaultSplitPrefix,
  filterSubnets,
  ipText,
  isValidCidr,
  repairNetwork,
  splitNetwork,
  splitRange,
  type SubnetRow,
} from "../shared/cidr/cidrMath";
import { CidrRangeTable } from "../shared/cidr/cidrRangeTable";
import { ActionButton, Card, HelpPopover, Notice, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";

const TOOL = "cidr-calculator";

const SAMPLES = [
  ["10.0.0.0/8", "Private network (Class A)"],
  ["172.16.0.0/12", "Private network (Class B)"],
  ["192.168.0.0/16", "Private network (Class C)"],
  ["10.1.0.0/16", "A VPC CIDR block"],
  ["172.17.0.0/20", "A VPC subnet"],
  ["192.168.1.0/24", "A home or office LAN"],
  ["100.64.0.0/10", "Carrier-grade NAT (RFC 6598)"],
].map(([cidr, note]) => ({ name: cidr!, note: note!, content: cidr! }));

function NotationChart() {
  const rows = [];
  for (let p = 32; p >= 0; p--) rows.push(p);
  return (
    <div className="space-y-3">
      <div className="font-semibold">CIDR Notation Chart</div>
      <table className="w-full text-left font-mono">
        <thead>
          <tr>
            <th>Prefix</th>
            <th>Subnet Mask</th>
            <th>Bits</th>
            <th>IP Addresses</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((p) => (
            <tr key={p}>
              <td>/{p}</td>
              <td>{ipText(p === 0 ? 0 : (0xffffffff << (32 - p)) >>> 0)}</td>
              <td>{32 - p}</td>
              <td>{chartCount(p)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="font-semibold">Private Network Ranges (RFC 1918)</div>
      <p>These private IP ranges are not routable on the public internet and can be freely used within organizations.</p>
      <ul className="space-y-1 font-mono">
        <li>10.0.0.0/8: 10.0.0.0 to 10.255.255.255, 16,777,216 addresses (Class A private network)</li>
        <li>172.16.0.0/12: 172.16.0.0 to 172.31.255.255, 1,048,576 addresses (Class B private network)</li>
        <li>192.168.0.0/16: 192.168.0.0 to 192.168.255.255, 65,536 addresses (Class C private network)</li>
      </ul>
    </div>
  );
}

export default function CidrCalculatorPage(_props: ToolPageProps) {
  const [cidr, setCidr, , cidrLoaded] = usePersistentState<unknown>("cidr-input", "", TOOL);
  const [splitPrefix, setSplitPrefix, , prefixLoaded] = usePersistentState<unknown>("prefix-length-input", 24, TOOL);
  const [storedNet, setNetwork, , netLoaded] = usePersistentState<unknown>("cidr-info-input", null, TOOL);
  const [filter, setFilter, , filterLoaded] = usePersistentState<unknown>("filter-query-input", "", TOOL);
  const [notice, setNotice] = useState<string | null>(null);
  const [subnets, setSubnets] = useState<SubnetRow[]>([]);
  const loaded = cidrLoaded && prefixLoaded && netLoaded && filterLoaded;

  const text = typeof cidr === "string" ? cidr : "";
  const network = repairNetwork(storedNet);
  const n = typeof splitPrefix === "number" ? splitPrefix : 24;
  const query = typeof filter === "string" ? filter : "";

  // Stored values from an older or damaged run are put right once.
  useEffect(() => {
    if (!loaded) return;
    if (typeof splitPrefix !== "number" || !(splitPrefix >= 1 && splitPrefix <= 32)) setSplitPrefix(24);
    if (typeof cidr !== "string" || (cidr !== "" && !isValidCidr(cidr))) setCidr("");
    if (storedNet !== null && !repairNetwork(storedNet)) setNetwork(null);
    if (typeof filter !== "string") setFilter("");
    // Only once, when the stored values have arrived.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded]);

  // The split list lives in memory and is rebuilt from the stored network.
  useEffect(() => {
    if (!network) return setSubnets([]);
    try {
      setSubnets(splitNetwork(network, n));
    } catch (error) {
      setNotice(error instanceof Error ? error.message : String(error));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [network?.networkAddress, network?.prefixLength, n]);

  const calculate = (input: string) => {
    // A text that is not valid clears the results of the one before.
    const { network: net, notice: why } = calculation(input);
    setNotice(why);
    setNetwork(net);
    setSubnets([]);
    if (net) setSplitPrefix(defaultSplitPrefix(net.prefixLength));
  };

  useOpenToolText(TOOL, loaded, (handed) => {
    const t = handed.trim();
    setCidr(t);
    calculate(t);
  });

  const valid = isValidCidr(text);
  const shown = useMemo(() => filterSubnets(subnets, query), [subnets, query]);
  const range = network ? splitRange(network.prefixLength) : null;

  const rows: [string, string][] = network
    ? [
        ["Network", `${network.networkAddress}/${network.prefixLength}`],
        ["Subnet mask", network.subnetMask],
        ["Wildcard mask", network.wildcardMask],
        ["Broadcast", network.broadcastAddress],
        ["First usable", network.firstUsableIp],
        ["Last usable", network.lastUsableIp],
        ["Total addresses", network.totalIps.toLocaleString()],
        ["Usable addresses", network.usableIps.toLocaleString()],
      ]
    : [];

  return (
    <div className="flex flex-col gap-3 pb-4">
      {notice && <Notice text={notice} onDismiss={() => setNotice(null)} />}
      <Card
        title={
          <span className="inline-flex items-center gap-1">
            CIDR
            <HelpPopover label="CIDR notation chart">
              <NotationChart />
            </HelpPopover>
          </span>
        }
        bar={
          <SampleButton
            samples={SAMPLES}
            onLoad={(s) => {
              setCidr(s.content);
              calculate(s.content);
            }}
          />
        }
        right={
          <ActionButton
            onClick={() => {
              setCidr("");
              setNetwork(null);
              setSubnets([]);
              setFilter("");
              setNotice(null);
            }}
          >
            Clear
          </ActionButton>
        }
        status={text !== "" && !valid ? <span className="text-destructive-strong">Not a valid CIDR (address/prefix)</span> : "Enter calculates"}
      >
        <div className="flex gap-2">
          <TextInput
            aria-label="CIDR"
            placeholder="e.g. 192.168.1.0/24"
            value={text}
            className="flex-1"
            onValue={(v) => {
              setCidr(v);
              setNotice(null);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && valid) calculate(text);
            }}
          />
          <ActionButton primary disabled={!valid} onClick={() => calculate(text)}>
            Calculate
          </ActionButton>
        </div>
      </Card>
      <div className="grid gap-3 lg:grid-cols-[minmax(0,22rem)_minmax(0,1fr)]">
        <Card title="Network">
          {network ? (
            <dl data-testid="cidr-network" className="grid grid-cols-[auto_1fr_auto] items-center gap-x-3 gap-y-1">
              {rows.map(([label, value]) => (
                <div key={label} className="contents">
                  <dt className="text-muted-foreground">{label}</dt>
                  <dd className="select-text font-mono">{value}</dd>
                  <CopyButton text={value} />
                </div>
              ))}
            </dl>
          ) : (
            <p className="text-muted-foreground">Calculate a CIDR to see its network.</p>
          )}
        </Card>
        <Card
          title="Split"
          status={
            network && range && range.low <= range.high
              ? `${shown.length}${shown.length !== subnets.length ? ` of ${subnets.length}` : ""} subnets of /${n}`
              : undefined
          }
        >
          {!network || !range ? (
            <p className="text-muted-foreground">Calculate a CIDR to split it.</p>
          ) : range.low > range.high ? (
            <p className="text-muted-foreground">A /{network.prefixLength} holds one address and has no split.</p>
          ) : (
            <div className="flex flex-col gap-2">
              <div>
                Split {network.networkAddress}/{network.prefixLength} into /{n} (from /{range.low} to /{range.high})
              </div>
              <input
                type="range"
                aria-label="Split prefix"
                min={range.low}
                max={range.high}
                step={1}
                value={n}
                onChange={(e) => {
                  const v = Number(e.target.value);
                  if (v >= range.low && v <= range.high) setSplitPrefix(v);
                }}
              />
              <TextInput aria-label="Filter subnets" placeholder="e.g. 10.2, 192.168.1, /24, 255.255.192.0" value={query} onValue={setFilter} />
              {shown.length === 0 ? (
                <p className="text-muted-foreground">No subnet matches the filter.</p>
              ) : (
                <CidrRangeTable testId="cidr-split" heading="Subnet" rows={shown} />
              )}
            </div>
          )}
        </Card>
      </div>
    </div>
  );
}
