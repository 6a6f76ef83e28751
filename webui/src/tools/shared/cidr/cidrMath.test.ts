import { describe, expect, it } from "vitest";
import {
  calculateNetwork,
  calculation,
  chartCount,
  checkMembership,
  containingNetworks,
  defaultSplitPrefix,
  filterSubnets,
  isValidCidr,
  repairNetwork,
  splitNetwork,
  splitRange,
} from "./cidrMath";

describe("calculateNetwork", () => {
  it.each([
    [
      "192.168.1.0/24",
      {
        networkAddress: "192.168.1.0",
        subnetMask: "255.255.255.0",
        wildcardMask: "0.0.0.255",
        broadcastAddress: "192.168.1.255",
        firstUsableIp: "192.168.1.1",
        lastUsableIp: "192.168.1.254",
        totalIps: 256,
        usableIps: 254,
      },
    ],
    ["10.1.2.3/8", { networkAddress: "10.0.0.0", broadcastAddress: "10.255.255.255", prefixLength: 8 }],
    [
      "0.0.0.0/0",
      {
        subnetMask: "0.0.0.0",
        wildcardMask: "255.255.255.255",
        broadcastAddress: "255.255.255.255",
        firstUsableIp: "0.0.0.1",
        lastUsableIp: "255.255.255.254",
        totalIps: 4294967296,
      },
    ],
    ["10.0.0.7/31", { networkAddress: "10.0.0.6", firstUsableIp: "10.0.0.6", lastUsableIp: "10.0.0.7", usableIps: 0, totalIps: 2 }],
    ["10.0.0.7/32", { networkAddress: "10.0.0.7", firstUsableIp: "10.0.0.7", lastUsableIp: "10.0.0.7", usableIps: 0, subnetMask: "255.255.255.255" }],
    ["255.255.255.255/1", { networkAddress: "128.0.0.0", broadcastAddress: "255.255.255.255", subnetMask: "128.0.0.0" }],
    [" 12.0.0.1/8 ", { networkAddress: "12.0.0.0" }],
    // A part is read from its leading digits.
    ["192.168.1.12x/24", { networkAddress: "192.168.1.0", prefixLength: 24 }],
    ["12x.0.0.1/8", { networkAddress: "12.0.0.0" }],
    ["10.0x.0.1/16", { networkAddress: "10.0.0.0" }],
  ])("%s", (cidr, fields) => {
    expect(calculateNetwork(cidr)).toMatchObject(fields);
  });

  it.each([
    "",
    "10.0.0.0",
    "10.0.0.0/",
    "/8",
    "10.0.0/8",
    "10.0.0.0.0/8",
    "10.0.0.256/8",
    "10.0.0.0/33",
    "10.0.0.0/-1",
    "a.0.0.0/8",
    "10.0.0.0/8/1",
    "01.2.3.4/8",
    "10.0.0.00/8",
    " 10.0.0.0/8x",
    "10.0.0.0/ 8",
    "10.+1.0.0/8",
    "10.0.0.0/0x8",
    "x12.0.0.1/8",
    "10.012x.0.1/8",
    "10.256x.0.1/8",
  ])("refuses %j", (cidr) => {
    expect(isValidCidr(cidr)).toBe(false);
    expect(calculateNetwork(cidr)).toBeNull();
  });
});

describe("calculation", () => {
  it("gives no network, only the notice, for a text that is not valid", () => {
    expect(calculation("1.2.3.4/33")).toEqual({ network: null, notice: "Invalid CIDR format" });
    expect(calculation("10.0.0.0/08")).toMatchObject({ network: { prefixLength: 8 } });
    expect(calculation("10.1.2.3/8")).toMatchObject({ network: { networkAddress: "10.0.0.0", prefixLength: 8 }, notice: null });
  });
});

describe("split", () => {
  it("splits by the default prefix within the slider's range", () => {
    expect([24, 8, 0, 30, 31, 32].map((p) => [splitRange(p), defaultSplitPrefix(p)])).toEqual([
      [{ low: 25, high: 31 }, 28],
      [{ low: 9, high: 15 }, 12],
      [{ low: 1, high: 7 }, 4],
      [{ low: 31, high: 32 }, 32],
      [{ low: 32, high: 32 }, 32],
      [{ low: 33, high: 32 }, 33],
    ]);
    const rows = splitNetwork(calculateNetwork("192.168.1.0/24")!, 28);
    expect(rows).toHaveLength(16);
    expect(rows[1]).toMatchObject({
      cidr: "192.168.1.16/28",
      firstUsableIp: "192.168.1.17",
      lastUsableIp: "192.168.1.30",
      broadcastAddress: "192.168.1.31",
      usableIps: 14,
    });
    expect(splitNetwork(calculateNetwork("0.0.0.0/0")!, 4)).toHaveLength(16);
    expect(splitNetwork(calculateNetwork("10.0.0.0/8")!, 15)).toHaveLength(128);
    expect(splitNetwork(calculateNetwork("10.0.0.1/32")!, 33)).toEqual([]);
    expect(splitNetwork(calculateNetwork("10.0.0.0/24")!, 24)).toEqual([]);
  });

  it("filters on any address, the mask or the CIDR text", () => {
    const rows = splitNetwork(calculateNetwork("10.0.0.0/16")!, 18);
    expect(filterSubnets(rows, "  ").length).toBe(4);
    expect(filterSubnets(rows, "10.0.64").map((r) => r.cidr)).toEqual(["10.0.64.0/18"]);
    expect(filterSubnets(rows, "/18").length).toBe(4);
    expect(filterSubnets(rows, "255.255.192.0").length).toBe(4);
    expect(filterSubnets(rows, "nothing")).toEqual([]);
  });
});

it("repairs stored networks and writes the chart counts", () => {
  const net = calculateNetwork("10.0.0.0/8");
  expect(repairNetwork(net)).toEqual(net);
  expect(repairNetwork({ ...net, prefixLength: 40 })).toBeNull();
  expect(repairNetwork({ networkAddress: "10.0.0.0" })).toBeNull();
  expect(repairNetwork("x")).toBeNull();
  expect([32, 23, 22, 13, 12, 2, 0].map(chartCount)).toEqual(["1", "512", "1K", "512K", "1M", "1024M", "4096M"]);
});

describe("checker", () => {
  it("marks invalid entries and tests membership inclusively", () => {
    const r = checkMembership("10.255.255.255", "10.0.0.0/8, bogus, 192.168.0.0/33,, 10.255.255.255/32 ");
    expect(r).toEqual({
      ok: true,
      value: [
        { cidr: "10.0.0.0/8", belongs: true, range: "10.0.0.1 - 10.255.255.254" },
        { cidr: "bogus", belongs: false, range: "Invalid CIDR" },
        { cidr: "192.168.0.0/33", belongs: false, range: "Invalid CIDR" },
        { cidr: "10.255.255.255/32", belongs: true, range: "10.255.255.255 - 10.255.255.255" },
      ],
    });
  });

  it.each([
    ["", "10.0.0.0/8", "Please enter an IP address to check"],
    ["256.1.1.1", "10.0.0.0/8", "Please enter a valid IP address"],
    ["1.2.3", "10.0.0.0/8", "Please enter a valid IP address"],
    ["1.2.3.4", " , ,", "Please enter at least one CIDR block"],
  ])("refuses %j in %j", (ip, list, error) => {
    expect(checkMembership(ip, list)).toEqual({ ok: false, error });
  });

  it("lists the 33 networks of an address", () => {
    const r = containingNetworks("172.16.67.101");
    if (!r.ok) throw new Error(r.error);
    expect(r.value).toHaveLength(33);
    expect(r.value[0]!.cidr).toBe("172.16.67.101/32");
    expect(r.value[20]!.cidr).toBe("172.16.0.0/12");
    expect(r.value[10]!.cidr).toBe("172.16.64.0/22");
    expect(r.value[32]).toMatchObject({ cidr: "0.0.0.0/0", totalIps: 4294967296 });
    expect(containingNetworks("256.1.1.1")).toEqual({ ok: false, error: "Please enter a valid IP address" });
    expect(containingNetworks(" ")).toEqual({ ok: false, error: "Please enter an IP address" });
  });
});
