import { describe, expect, it } from "vitest";
import { addRecent, classifyIp, failureReason, hasMap, lookupUrl, mapEmbedUrl, placeOf } from "./ipLocation";

describe("classifyIp", () => {
  it.each([
    ["10.0.0.1", 4, "Private (RFC 1918)", false],
    ["172.31.255.1", 4, "Private (RFC 1918)", false],
    ["172.32.0.1", 4, "Public", true],
    ["127.0.0.1", 4, "Loopback", false],
    ["169.254.169.254", 4, "Link-local (APIPA, cloud metadata)", false],
    ["100.64.0.1", 4, "Carrier-grade NAT (RFC 6598)", false],
    ["203.0.113.9", 4, "Documentation (RFC 5737)", false],
    ["198.19.0.1", 4, "Benchmarking (RFC 2544)", false],
    ["239.1.1.1", 4, "Multicast", false],
    ["0.1.2.3", 4, '"This network" (0.0.0.0/8)', false],
    ["255.255.255.255", 4, "Broadcast", false],
    ["255.255.0.1", 4, "Reserved (240.0.0.0/4)", false],
    ["8.8.8.8", 4, "Public", true],
    ["::", 6, "Unspecified (::)", false],
    ["::1", 6, "Loopback (::1)", false],
    ["::ffff:192.0.2.1", 6, "IPv4-mapped", true],
    ["[fe80::1%en0]", 6, "Link-local (fe80::/10)", false],
    ["fd12:3456::1", 6, "Unique local (fc00::/7, private)", false],
    ["ff02::1", 6, "Multicast", false],
    ["2001:db8::1", 6, "Documentation (2001:db8::/32)", false],
    ["2001:4860:4860::8888", 6, "Public (global unicast)", true],
    ["1:2:3:4:5:6:7:8", 6, "Reserved", false],
  ])("%s", (ip, version, scope, routable) => {
    expect(classifyIp(ip)).toEqual({ version, scope, routable });
  });

  it.each(["", "1::2::3", "256.1.1.1", "1.2.3", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "::ffff:1.2.3.256", "12345::", "1:2:3:4::5:6:7:8", "example.com"])(
    "refuses %j",
    (ip) => {
      expect(classifyIp(ip)).toBeNull();
    },
  );
});

describe("lookups", () => {
  it("keeps eight recent entries, newest first, one per address", () => {
    let list = [] as ReturnType<typeof addRecent>;
    for (let i = 1; i <= 9; i++) list = addRecent(list, { ip: `1.1.1.${i}`, place: "x", at: i });
    expect(list.map((e) => e.ip)).toEqual(["1.1.1.9", "1.1.1.8", "1.1.1.7", "1.1.1.6", "1.1.1.5", "1.1.1.4", "1.1.1.3", "1.1.1.2"]);
    list = addRecent(list, { ip: "1.1.1.5", place: "y", at: 10 });
    expect(list.map((e) => e.ip).slice(0, 2)).toEqual(["1.1.1.5", "1.1.1.9"]);
    expect(list).toHaveLength(8);
  });

  it("builds the place, the URLs and the failure reason", () => {
    expect(placeOf({ city_name: "Mountain View", country_code: "US" })).toBe("Mountain View, US");
    expect(placeOf({ city_name: "-", country_code: "" })).toBe("Unknown");
    expect(lookupUrl("2001:db8::1", "https://geo.test/")).toBe("https://geo.test/?ip=2001%3Adb8%3A%3A1");
    expect(mapEmbedUrl(37.4, -122.1, "https://maps.test")).toBe(
      "https://maps.test/export/embed.html?bbox=-122.3500%2C37.2500%2C-121.8500%2C37.5500&layer=mapnik&marker=37.4%2C-122.1",
    );
    expect(hasMap({ latitude: 0, longitude: 0 })).toBe(false);
    expect(hasMap({ latitude: 1, longitude: 0 })).toBe(true);
    expect(failureReason(429, '{"error":"Too many requests today"}')).toBe("Too many requests today");
    expect(failureReason(429, '{"error":{"error_message":"Quota exceeded"}}')).toBe("Quota exceeded");
    expect(failureReason(500, "<html>")).toBe("API request failed with status 500");
  });
});
