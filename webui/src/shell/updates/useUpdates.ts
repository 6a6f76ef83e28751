// The update service of the shell: the check at start for the footer, the
// manual check, and installing the kept update with its download progress.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke, log, opener, process, updater } from "../../bridge";
import { appVersion } from "../../appConfig";
import { toast } from "../../common/toast";
import { isNewer } from "./versions";

type Update = updater.Update;

let storePackage: Promise<boolean> | null = null;
function fromStore(): Promise<boolean> {
  storePackage ??= invoke<boolean>("is_store_package").then(
    (v) => v === true,
    () => false,
  );
  return storePackage;
}

export interface Progress {
  received: number;
  total: number;
  percent: number;
}

export interface UpdateService {
  latestVersion: string;
  hasNewVersion: boolean;
  checking: boolean;
  installing: boolean;
  progress: Progress | null;
  found: Update | null;
  checkNow: () => void;
  install: () => void;
  dismiss: () => void;
}

export function useUpdates(): UpdateService {
  const [latestVersion, setLatest] = useState(appVersion);
  const [hasNewVersion, setHasNew] = useState(false);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [found, setFound] = useState<Update | null>(null);
  const busy = useRef(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      if (await fromStore()) {
        void log.debug("checkLatestVersion: updates come from the store");
        return;
      }
      try {
        const update = await updater.check();
        void log.debug(`checkLatestVersion: ${update ? `found ${update.version}` : "no update"}`);
        if (live && update) {
          setLatest(update.version);
          setHasNew(isNewer(update.version, appVersion));
        }
      } catch (e) {
        console.error("Failed to check for updates:", e);
        void log.debug(`checkLatestVersion: failed: ${errorText(e)}`);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  const checkNow = useCallback(() => {
    if (busy.current) return;
    busy.current = true;
    setChecking(true);
    void (async () => {
      try {
        if (await fromStore()) {
          toast({ title: "Updates come from the Microsoft Store", description: "Opening Fennowick in the Microsoft Store." });
          await invoke("open_store_listing").catch(() => undefined);
          return;
        }
        const update = await updater.check();
        void log.debug(`update: ${JSON.stringify(update)}`);
        if (update) setFound(update);
        else toast({ title: "No updates available", description: "You are already running the latest version." });
      } catch (e) {
        void log.debug(`Update check failed: ${errorText(e)}`);
        toast({ title: "Update check failed", description: "There was an error checking for updates. Please try again later.", variant: "destructive" });
      } finally {
        busy.current = false;
        setChecking(false);
      }
    })();
  }, []);

  const install = useCallback(() => {
    if (!found || installing) return;
    setInstalling(true);
    setProgress(null);
    toast({ title: "Installing update...", description: "Please wait while the update is being installed." });
    let total = 0;
    let received = 0;
    void (async () => {
      try {
        await found.downloadAndInstall((event) => {
          if (event.event === "Started") {
            total = event.data.contentLength || 0;
            void log.debug(`started downloading ${total} bytes`);
          } else if (event.event === "Progress") {
            received += event.data.chunkLength;
            const percent = total > 0 ? Math.round((received / total) * 100) : 0;
            void log.debug(`downloaded ${received} from ${total} (${percent}%)`);
            setProgress({ received, total, percent });
          } else {
            void log.debug("download finished");
          }
        });
        toast({ title: "Update installed!", description: "The update has been installed successfully. The application will reload." });
        setFound(null);
        await process.relaunch();
      } catch (e) {
        void log.debug(`Update installation failed: ${errorText(e)}`);
        toast({
          title: "Update installation failed",
          description: "There was an error installing the update. Please try again later.",
          variant: "destructive",
        });
      } finally {
        setInstalling(false);
      }
    })();
  }, [found, installing]);

  const dismiss = useCallback(() => setFound(null), []);

  return { latestVersion, hasNewVersion, checking, installing, progress, found, checkNow, install, dismiss };
}

/** Opens a web address in the browser; a failure is ignored. */
export function openLink(url: string): void {
  void opener.openUrl(url).catch(() => undefined);
}
