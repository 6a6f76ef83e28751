// What the inspector page keeps while the interface runs, across switches to
// other tools: the open large document and a section copy being edited.
import type { LargeSource } from "./explorerClient";

export interface OpenDoc {
  id: string;
  source: LargeSource | null;
  label: string | null;
}

export const session: { doc: OpenDoc | null; section: { label: string; text: string } | null } = { doc: null, section: null };

/** For tests: forget the open document. */
export function resetExplorerSession(): void {
  session.doc = null;
  session.section = null;
}
