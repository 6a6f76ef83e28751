import { invoke } from "../invoke";

/** Opens an http, https, mailto or tel address with the system's default program. */
export async function openUrl(url: string | URL): Promise<void> {
  await invoke("plugin:opener|open_url", { url: String(url) });
}

/** Shows files or folders selected in the file manager. */
export async function revealItemInDir(path: string | string[]): Promise<void> {
  await invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(path) ? path : [path] });
}
