import { Channel } from "../channel";
import { invoke } from "../invoke";

/** A progress event of an update's download. */
export type DownloadEvent =
  { event: "Started"; data: { contentLength: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
}

/** An update that the configured endpoint offers. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson;
  }

  /** Downloads the update and checks its signature; nothing is installed yet. */
  async download(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    await invoke("plugin:updater|download", { rid: this.rid, onEvent: new Channel<DownloadEvent>(onEvent) });
  }

  /** Installs a downloaded update; its signature is checked again first. */
  async install(): Promise<void> {
    await invoke("plugin:updater|install", { rid: this.rid });
  }

  /** Downloads, verifies and installs; restart afterwards to run it. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    await invoke("plugin:updater|download_and_install", {
      rid: this.rid,
      onEvent: new Channel<DownloadEvent>(onEvent),
    });
  }

  async close(): Promise<void> {
    await invoke("plugin:resources|close", { rid: this.rid });
  }
}

/** Asks the update endpoint; null when the running version is the newest. */
export async function check(options: { headers?: Record<string, string>; timeout?: number } = {}): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("plugin:updater|check", { ...options });
  return metadata ? new Update(metadata) : null;
}
