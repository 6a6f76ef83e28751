import { describe, expect, it } from "vitest";
import { installSummary } from "./system";

describe("installSummary", () => {
  it.each([
    [
      "full system information",
      ["0.8.1", { os_name: "Debian GNU/Linux", os_version: "12", cpu_name: "Ryzen 7", cpu_cores: 8, total_memory: 16 * 1024 ** 3 }, "linux"],
      "Fennowick 0.8.1 · Debian GNU/Linux 12 · Ryzen 7, 8 cores · 16 GB",
    ],
    [
      "a version that names the system already",
      ["0.8.1", { os_name: "Debian GNU/Linux", os_version: "Debian GNU/Linux 12 (bookworm)" }, "linux"],
      "Fennowick 0.8.1 · Debian GNU/Linux 12 (bookworm)",
    ],
    ["only the platform", [null, null, "macos"], "Fennowick (version unknown) · macOS"],
    ["an unknown platform", ["0.8.1", null, "haiku"], "Fennowick 0.8.1 · haiku"],
    ["nothing known", ["0.8.1", null, null], "Fennowick 0.8.1"],
  ] as const)("%s", (_n, [version, info, platform], expected) => {
    expect(installSummary(version, info, platform)).toBe(expected);
  });
});
