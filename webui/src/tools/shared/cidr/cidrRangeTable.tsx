// The table of networks the CIDR pages show: each network with a copy
// button, its address range and its number of addresses.
import { CopyButton } from "../../../common/CopyButton";

interface CidrRange {
  cidr: string;
  networkAddress: string;
  broadcastAddress: string;
  totalIps: number;
}

export function CidrRangeTable({ testId, heading, rows }: { testId: string; heading: string; rows: readonly CidrRange[] }) {
  return (
    <table data-testid={testId} className="w-full text-left font-mono text-xs">
      <thead>
        <tr className="text-muted-foreground">
          <th className="py-1">{heading}</th>
          <th>Range</th>
          <th>Addresses</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.cidr} className="border-t border-border">
            <td className="py-0.5">
              <span className="select-text">{r.cidr}</span> <CopyButton text={r.cidr} />
            </td>
            <td className="select-text">
              {r.networkAddress} – {r.broadcastAddress}
            </td>
            <td>{r.totalIps.toLocaleString()}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
