// The update dialog and the open-source notices dialog.
import { Loader2 } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { productName } from "../../appConfig";
import type { UpdateService } from "./useUpdates";
import { openLink } from "./useUpdates";
import { renderReleaseNotes } from "./releaseNotes";
import { sourceLink } from "./versions";

const CHANGELOG_URL = "https://fennowick.app/changelog";

function Modal({ label, onClose, children, testId }: { label: string; onClose: () => void; children: ReactNode; testId: string }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        className="flex w-full flex-col gap-3 overflow-hidden rounded-lg border border-border bg-background p-4 shadow-xl"
        style={{ maxWidth: "40rem", maxHeight: "90vh" }}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}

// Headings, lists, links and code of the release notes, laid out inside the
// scrolling box (the base styles reset them).
const NOTES_LAYOUT =
  "[&_h1]:mb-1 [&_h1]:mt-2 [&_h1]:text-base [&_h1]:font-semibold [&_h2]:mb-1 [&_h2]:mt-2 [&_h2]:font-semibold [&_h3]:mt-2 [&_h3]:font-medium " +
  "[&_p]:my-1 [&_ul]:my-1 [&_ul]:list-disc [&_ul]:pl-5 [&_ol]:my-1 [&_ol]:list-decimal [&_ol]:pl-5 [&_li]:my-0.5 " +
  "[&_a]:text-brand [&_a]:underline [&_code]:rounded [&_code]:bg-muted [&_code]:px-1 [&_code]:font-mono [&_pre]:overflow-x-auto [&_pre]:rounded [&_pre]:bg-muted [&_pre]:p-2 " +
  "[&_blockquote]:border-l-2 [&_blockquote]:border-border [&_blockquote]:pl-2 [&_hr]:my-2 [&_hr]:border-border";

export function UpdateDialog({ service }: { service: UpdateService }) {
  const update = service.found;
  const notes = useMemo(() => (update?.body ? renderReleaseNotes(update.body) : null), [update]);
  if (!update) return null;
  const date = update.date ? new Date(update.date) : null;
  const released =
    date && !Number.isNaN(date.getTime()) ? ` · released ${date.toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" })}` : "";
  const close = () => {
    if (!service.installing) service.dismiss();
  };
  return (
    <Modal label="Update Available" onClose={close} testId="update-dialog">
      <h2 className="flex items-center gap-2 text-lg font-semibold">
        <img src="/32x32.png" alt="" width={24} height={24} /> Update Available
      </h2>
      <p className="text-sm text-muted-foreground">
        {productName} {update.version} is available{released}
      </p>
      {notes && (
        <div className="overflow-auto rounded border border-border p-2 text-sm select-text" style={{ maxHeight: "45vh" }}>
          {"html" in notes ? (
            <div data-testid="release-notes" className={NOTES_LAYOUT} dangerouslySetInnerHTML={{ __html: notes.html }} />
          ) : (
            <pre className="whitespace-pre-wrap">{notes.text}</pre>
          )}
        </div>
      )}
      {service.installing && (
        <div className="flex items-center gap-2 text-xs text-muted-foreground">
          <progress className="flex-1" max={100} value={service.progress?.percent ?? 0} aria-label="Download progress" />
          <span data-testid="update-progress">{service.progress?.percent ?? 0}%</span>
        </div>
      )}
      <div className="flex items-center gap-2">
        <button type="button" className="text-sm text-brand hover:underline" onClick={() => openLink(CHANGELOG_URL)}>
          Full changelog
        </button>
        <span className="flex-1" />
        <button
          type="button"
          disabled={service.installing}
          className="rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50"
          onClick={service.dismiss}
        >
          Later
        </button>
        <button
          type="button"
          disabled={service.installing}
          className="flex items-center justify-center gap-1 rounded bg-brand-fill px-3 py-1 text-sm text-white disabled:opacity-50"
          style={{ minWidth: 120 }}
          onClick={service.install}
        >
          {service.installing ? (
            <>
              <Loader2 aria-hidden="true" className="h-4 w-4 animate-spin" /> Installing...
            </>
          ) : (
            "Install Update"
          )}
        </button>
      </div>
    </Modal>
  );
}

interface Entry {
  name: string;
  license: string;
  url?: string;
  text?: string;
}
interface PackageEntry {
  kind: string;
  name: string;
  license: string;
  url?: string;
  text: number;
}
export interface NoticesList {
  models: Entry[];
  attributions: Entry[];
  packages: PackageEntry[];
  texts: string[];
}

let noticesLoad: Promise<NoticesList> | null = null;
function loadNotices(): Promise<NoticesList> {
  noticesLoad ??= fetch("/third-party-licenses.json").then(async (r) => {
    if (!r.ok) throw new Error(`status ${r.status}`);
    const list = (await r.json()) as Partial<NoticesList>;
    return { models: list.models ?? [], attributions: list.attributions ?? [], packages: list.packages ?? [], texts: list.texts ?? [] };
  });
  noticesLoad.catch(() => {
    noticesLoad = null;
  });
  return noticesLoad;
}

function LinkButton({ url, label }: { url?: string; label: string }) {
  const link = sourceLink(url);
  if (!link) return null;
  return (
    <button type="button" className="text-xs text-brand hover:underline" onClick={() => openLink(link)}>
      {label}
    </button>
  );
}

function EntryBlocks({ entries, link }: { entries: Entry[]; link: string }) {
  return entries.map((e) => (
    <div key={e.name} className="py-1">
      <div className="flex items-center gap-2 text-sm">
        <span className="font-medium">{e.name}</span>
        <span className="text-muted-foreground">{e.license}</span>
        <LinkButton url={e.url} label={link} />
      </div>
      {e.text && <p className="text-xs text-muted-foreground select-text">{e.text}</p>}
    </div>
  ));
}

export function filterPackages(packages: readonly PackageEntry[], search: string): PackageEntry[] {
  const q = search.trim().toLowerCase();
  return q ? packages.filter((p) => p.name.toLowerCase().includes(q) || p.license.toLowerCase().includes(q)) : [...packages];
}

export function OpenSourceNoticesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [list, setList] = useState<NoticesList | null>(null);
  const [failed, setFailed] = useState(false);
  const [search, setSearch] = useState("");
  const [unfolded, setUnfolded] = useState<string | null>(null);
  useEffect(() => {
    if (!open || list) return;
    let live = true;
    setFailed(false);
    loadNotices().then(
      (l) => live && setList(l),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [open, list]);
  if (!open) return null;
  const shown = list ? filterPackages(list.packages, search) : [];
  return (
    <Modal label="Open-source licenses" onClose={onClose} testId="notices-dialog">
      <div>
        <h2 className="text-lg font-semibold">Open-source licenses</h2>
        <p className="text-sm text-muted-foreground">{productName} is built with these projects. Thank you to their authors.</p>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {failed ? (
          <p className="text-sm">The list of licenses could not be read. It is made when the application is built, by scripts/third-party-notices.mjs.</p>
        ) : !list ? (
          <p className="text-sm text-muted-foreground">Loading…</p>
        ) : (
          <>
            <h3 className="mt-2 text-sm font-semibold">AI models</h3>
            <EntryBlocks entries={list.models} link="Terms" />
            <h3 className="mt-2 text-sm font-semibold">Icons, fonts and data</h3>
            <EntryBlocks entries={list.attributions} link="Source" />
            <h3 className="mt-2 text-sm font-semibold" data-testid="packages-heading">
              Packages ({shown.length})
            </h3>
            <input
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder="Search by name or license…"
              aria-label="Search by name or license…"
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
              spellCheck={false}
              className="my-1 w-full rounded border border-border bg-background px-2 py-1 text-sm"
            />
            {shown.map((p) => {
              const id = `${p.kind}:${p.name}:${p.license}:${p.text}`;
              const open = unfolded === id;
              return (
                <div key={id} className="border-b border-border">
                  <button
                    type="button"
                    className="flex w-full items-center gap-2 py-1 text-left text-sm"
                    aria-expanded={open}
                    onClick={() => setUnfolded(open ? null : id)}
                  >
                    <span className="flex-1 font-mono text-xs">{p.name}</span>
                    <span className="text-xs text-muted-foreground">{p.license}</span>
                  </button>
                  {open && (
                    <div className="pb-2">
                      <LinkButton url={p.url} label="Source" />
                      <pre className="max-h-60 overflow-auto whitespace-pre-wrap text-xs select-text">
                        {p.text >= 0 && list.texts[p.text] !== undefined
                          ? list.texts[p.text]
                          : `Licensed under ${p.license}. The package has no separate license file; see its source.`}
                      </pre>
                    </div>
                  )}
                </div>
              );
            })}
          </>
        )}
      </div>
      <div className="flex justify-end">
        <button type="button" className="rounded border border-border px-3 py-1 text-sm hover:bg-accent" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
