// The user's own kubectl, through the back end: whether there is one and its
// current context, and the server-side dry run of a manifest.
import { errorText, invoke } from "../../bridge";

export interface KubectlInfo {
  path: string;
  version: string | null;
  context: string | null;
}

export interface KubectlResult {
  ok: boolean;
  unreachable: boolean;
  output: string;
  context: string | null;
}

let shared: Promise<KubectlInfo | null> | null = null;

/** Asks `kubectl_info` once for every Kubernetes page (`refresh` asks again); a failure counts as none. */
export function kubectlInfo(refresh = false): Promise<KubectlInfo | null> {
  if (!shared || refresh) {
    shared = invoke<KubectlInfo | null>("kubectl_info").then(
      (info) => info ?? null,
      () => null,
    );
  }
  return shared;
}

/** For tests: forget the shared answer. */
export function resetKubectlInfo(): void {
  shared = null;
}

/** The server dry run; a failed call is a rejection whose output is the failure's sentence. */
export async function kubectlDryRun(yaml: string): Promise<KubectlResult> {
  try {
    return await invoke<KubectlResult>("kubectl_dry_run", { yaml });
  } catch (error) {
    return { ok: false, unreachable: false, output: errorText(error), context: null };
  }
}
