// The one-line summary of this install shown in the settings' System section.

export interface SystemInfo {
  os_name?: string;
  os_version?: string;
  cpu_name?: string;
  cpu_cores?: number;
  total_memory?: number;
}

const PLATFORM_NAMES: Readonly<Record<string, string>> = { macos: "macOS", windows: "Windows", linux: "Linux" };

// The system's name and version; a version text that names the system
// already ("Debian GNU/Linux 12 (bookworm)") is not prefixed a second time.
function operatingSystem(name: string, version: string): string {
  const n = name.trim();
  const v = version.trim();
  if (n && v.toLowerCase().startsWith(n.toLowerCase())) return v;
  return `${n} ${v}`.trim();
}

export function installSummary(version: string | null, info: SystemInfo | null, platform: string | null): string {
  const parts = [`Fennowick ${version ?? "(version unknown)"}`];
  if (info) {
    const os = operatingSystem(info.os_name ?? "", info.os_version ?? "");
    if (os) parts.push(os);
    if (info.cpu_name) parts.push(`${info.cpu_name}, ${info.cpu_cores ?? 0} cores`);
    if (typeof info.total_memory === "number" && info.total_memory > 0) {
      parts.push(`${Math.round(info.total_memory / 1024 ** 3)} GB`);
    }
  } else if (platform) {
    parts.push(PLATFORM_NAMES[platform] ?? platform);
  }
  return parts.join(" · ");
}
