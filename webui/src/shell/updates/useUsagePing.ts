// Runs the usage ping while the user has turned it on and named an address.
import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import { appVersion } from "../../appConfig";
import { useAppSettings } from "../../settings/appSettings";
import { startPinging, type PingDeps } from "./usagePing";

async function platformName(): Promise<string> {
  try {
    return String(await invoke<string>("get_platform")).toLowerCase();
  } catch {
    const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
    return (nav.userAgentData?.platform || navigator.platform || "web").toLowerCase();
  }
}

const deps: PingDeps = {
  storage: {
    getItem: (k) => localStorage.getItem(k),
    setItem: (k, v) => localStorage.setItem(k, v),
  },
  now: () => Date.now(),
  randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
  post: async (url, body) => {
    const answer = await invoke<{ status: number }>("http_fetch", {
      request: { url, method: "POST", headers: { "Content-Type": "application/json" }, body },
    });
    return answer.status;
  },
};

export function useUsagePing(): void {
  const { usageStats, usageEndpoint } = useAppSettings();
  const [platform, setPlatform] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void platformName().then((p) => live && setPlatform(p));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!usageStats || !platform || !usageEndpoint) return;
    return startPinging({ endpoint: usageEndpoint, appVersion, platform }, deps);
  }, [usageStats, usageEndpoint, platform]);
}
