import { invoke } from "../invoke";

export async function exit(code = 0): Promise<void> {
  await invoke("plugin:process|exit", { code });
}

/** Ends this run and starts the program anew (after an update was installed). */
export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart");
}
