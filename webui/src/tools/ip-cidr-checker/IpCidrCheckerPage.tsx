// The IP and CIDR checker page: whether addresses fall inside the given blocks.
import { useEffect, useRef, useState } from "react";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { checkMembership, containingNetworks, type ContainingNetwork, type MembershipResult } from "../shared/cidr/cidrMath";
import { CidrRangeTable } from "../shared/cidr/cidrRangeTable";
import { ActionButton, Card, Notice, TextInput } from "../shared/page/toolCards";
import { CopyButton } from "../../common/CopyButton";

const TOOL = "ip-cidr-checker";

export default function IpCidrCheckerPage(_props: ToolPageProps) {
  const [ip, setIp] = usePersistentState("ipToCheck", "", TOOL);
  const [list, setList] = usePersistentState("multipleCidrs", "", TOOL);
  const [results, setResults] = usePersistentState<MembershipResult[]>("multiCheckResults", [], TOOL);
  const [ipForNetworks, setIpForNetworks] = usePersistentState("ipForNetworks", "", TOOL);
  const [networks, setNetworks] = usePersistentState<ContainingNetwork[]>("ipNetworks", [], TOOL);
  const [notice, setNotice] = useState<string | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = (f: () => void) => timers.current.push(setTimeout(f, 100));

  const check = (address: string, cidrs: string) => {
    setNotice(null);
    const r = checkMembership(address, cidrs);
    if (!r.ok) return setNotice(r.error);
    setResults(r.value);
  };
  const find = (address: string) => {
    setNotice(null);
    const r = containingNetworks(address);
    if (!r.ok) return setNotice(r.error);
    setNetworks(r.value);
  };
  const canCheck = ip.trim() !== "" && list.trim() !== "";
  const inCount = results.filter((r) => r.belongs).length;

  return (
    <div className="flex flex-col gap-3 pb-4">
      {notice && <Notice text={notice} onDismiss={() => setNotice(null)} />}
      <div className="grid gap-3 lg:grid-cols-2">
        <Card
          title="Is the IP in these CIDRs?"
          bar={
            <ActionButton
              title="Check 192.168.1.25 against three private networks"
              onClick={() => {
                setIp("192.168.1.25");
                setList("192.168.1.0/24, 10.0.0.0/8, 172.16.0.0/12");
                later(() => check("192.168.1.25", "192.168.1.0/24, 10.0.0.0/8, 172.16.0.0/12"));
              }}
            >
              Sample
            </ActionButton>
          }
          right={
            <ActionButton
              disabled={ip === "" && list === ""}
              onClick={() => {
                setIp("");
                setList("");
                setResults([]);
              }}
            >
              Clear
            </ActionButton>
          }
        >
          <div className="flex flex-col gap-2">
            <label className="flex flex-col gap-1 text-xs">
              IP address
              <TextInput placeholder="e.g. 192.168.1.100" value={ip} onValue={setIp} onKeyDown={(e) => e.key === "Enter" && canCheck && check(ip, list)} />
            </label>
            <label className="flex flex-col gap-1 text-xs">
              CIDR blocks, comma-separated
              <TextInput
                placeholder="e.g. 192.168.0.0/16, 10.0.0.0/8"
                value={list}
                onValue={setList}
                onKeyDown={(e) => e.key === "Enter" && canCheck && check(ip, list)}
              />
            </label>
            <div>
              <ActionButton primary disabled={!canCheck} onClick={() => check(ip, list)}>
                Check
              </ActionButton>
            </div>
          </div>
        </Card>
        <Card
          title="Result"
          status={results.length > 0 ? `${ip.trim()} is in ${inCount} of ${results.length} ${results.length === 1 ? "network" : "networks"}` : undefined}
        >
          {results.length === 0 ? (
            <p className="text-muted-foreground">Enter an IP and CIDR blocks to check membership.</p>
          ) : (
            <ul data-testid="cidr-membership" className="flex flex-col gap-1">
              {results.map((r, i) => (
                <li key={i} className="flex items-center gap-2 font-mono text-xs">
                  <span className={`w-28 shrink-0 font-sans ${r.belongs ? "text-green-700 dark:text-green-400" : "text-muted-foreground"}`}>
                    {r.belongs ? "✓ Contains it" : "Does not"}
                  </span>
                  <span className="select-text">{r.cidr}</span>
                  <span className="select-text text-muted-foreground">{r.range}</span>
                  <CopyButton text={r.cidr} />
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card
          title="Which networks contain the IP?"
          bar={
            <ActionButton
              title="List the networks of 172.16.67.101"
              onClick={() => {
                setIpForNetworks("172.16.67.101");
                later(() => find("172.16.67.101"));
              }}
            >
              Sample
            </ActionButton>
          }
          right={
            <ActionButton
              disabled={ipForNetworks === ""}
              onClick={() => {
                setIpForNetworks("");
                setNetworks([]);
              }}
            >
              Clear
            </ActionButton>
          }
        >
          <div className="flex gap-2">
            <TextInput
              aria-label="IP address for networks"
              className="flex-1"
              placeholder="e.g. 192.168.1.100"
              value={ipForNetworks}
              onValue={setIpForNetworks}
              onKeyDown={(e) => e.key === "Enter" && ipForNetworks.trim() !== "" && find(ipForNetworks)}
            />
            <ActionButton primary disabled={ipForNetworks.trim() === ""} onClick={() => find(ipForNetworks)}>
              Find networks
            </ActionButton>
          </div>
        </Card>
        <Card title="Networks" status={networks.length > 0 ? `${networks.length} networks contain ${networks[0]!.networkAddress}, /32 to /0` : undefined}>
          {networks.length === 0 ? (
            <p className="text-muted-foreground">Enter an IP address to see every network it belongs to.</p>
          ) : (
            <CidrRangeTable testId="cidr-networks" heading="CIDR" rows={networks} />
          )}
        </Card>
      </div>
    </div>
  );
}
