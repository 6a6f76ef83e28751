// The settings dialog: appearance, sidebar, clipboard and S3 choices, and a
// System section with feedback, install summary, locations and privacy.
import { Monitor, Moon, Settings, Sun } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { app, invoke, opener, path } from "../bridge";
import { usePersistentState } from "../state/usePersistentState";
import { modShiftKey } from "../common/platform";
import { SUPPORT_EMAIL, SUPPORT_PAGE_URL } from "../common/support";
import { useAppearance } from "./AppearanceProvider";
import type { FontSize, SidebarDensity, Theme } from "./appearance";
import { SEARCH_STEPS, clampMinChars, searchStepCostLine, setSetting, useAppSettings } from "./appSettings";
import { installSummary, type SystemInfo } from "./system";
import { CopyButton } from "../common/CopyButton";
import { Segmented } from "../common/segmented";

// Icons inside buttons, sized with the text.
const ICON = "inline h-[1em] w-[1em] align-[-0.125em]";

// The copy buttons beside a setting's value.
const SETTINGS_COPY = "text-muted-foreground hover:text-brand";

// The chosen tab stays while the interface runs.
let lastTab: "general" | "system" = "general";

function Row({ title, hint, children }: { title: string; hint: ReactNode; children: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4 py-2">
      <div className="min-w-0">
        <div className="text-sm font-medium">{title}</div>
        <div className="text-xs text-muted-foreground">{hint}</div>
      </div>
      <div className="flex shrink-0 items-center gap-2">{children}</div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="border-t border-border pt-2">
      <h3 className="text-xs font-semibold uppercase text-muted-foreground">{title}</h3>
      {children}
    </section>
  );
}

const ON_OFF = [
  { value: true, label: "On" },
  { value: false, label: "Off" },
];

function General() {
  const { theme, setTheme, fontSize, setFontSize, sidebarDensity, setSidebarDensity } = useAppearance();
  const settings = useAppSettings();
  const [minChars, setMinChars] = useState(String(settings.clipboardTextMinChars));
  useEffect(() => setMinChars(String(settings.clipboardTextMinChars)), [settings.clipboardTextMinChars]);
  const commitMinChars = () => {
    const clamped = clampMinChars(minChars.trim() === "" ? Number.NaN : Number(minChars));
    setMinChars(String(clamped));
    if (clamped !== settings.clipboardTextMinChars) setSetting("clipboardTextMinChars", clamped);
  };
  return (
    <div className="flex flex-col gap-2">
      <Section title="Appearance">
        <Row title="Text size" hint="Every page and table">
          <Segmented<FontSize>
            label="Text size"
            value={fontSize}
            onChange={setFontSize}
            options={(
              [
                ["small", "Small", 12],
                ["medium", "Normal", 14],
                ["large", "Large", 16],
                ["x-large", "Extra large", 18],
              ] as const
            ).map(([value, label, px]) => ({
              value,
              label: (
                <>
                  <span style={{ fontSize: px }}>Aa</span> {label}
                </>
              ),
            }))}
          />
        </Row>
        <Row title="Theme" hint="System follows your OS">
          <Segmented<Theme>
            label="Theme"
            value={theme}
            onChange={setTheme}
            options={[
              {
                value: "light",
                label: (
                  <>
                    <Sun aria-hidden="true" className={ICON} /> Light
                  </>
                ),
              },
              {
                value: "dark",
                label: (
                  <>
                    <Moon aria-hidden="true" className={ICON} /> Dark
                  </>
                ),
              },
              {
                value: "system",
                label: (
                  <>
                    <Monitor aria-hidden="true" className={ICON} /> System
                  </>
                ),
              },
            ]}
          />
        </Row>
      </Section>
      <Section title="Sidebar">
        <Row title="Row spacing" hint="Tighter rows fit more tools in view">
          <Segmented<SidebarDensity>
            label="Row spacing"
            value={sidebarDensity}
            onChange={setSidebarDensity}
            options={[
              { value: "comfortable", label: "Comfortable" },
              { value: "compact", label: "Compact" },
              { value: "tight", label: "Tight" },
            ]}
          />
        </Row>
      </Section>
      <Section title="Clipboard">
        <Row
          title="Suggest a tool for the clipboard"
          hint={`When Fennowick comes to the front, it reads the clipboard once, on this device only, and offers the tools that can open it. ${modShiftKey("V")} asks any time, even when this is off.`}
        >
          <Segmented
            label="Suggest a tool for the clipboard"
            value={settings.clipboardDetect}
            onChange={(v) => setSetting("clipboardDetect", v)}
            options={ON_OFF}
          />
        </Row>
        <Row title="New note for plain text" hint="New note in Da Zadoz for text which no tool recognises (notes, a paragraph, an email)">
          <Segmented
            label="New note for plain text"
            value={settings.clipboardTextNotes}
            onChange={(v) => setSetting("clipboardTextNotes", v)}
            options={ON_OFF}
          />
        </Row>
        <Row title="Plain text from" hint="Shorter text is left alone, so copying a word or a sentence doesn't raise the bar (20–100,000, default 300)">
          <input
            type="number"
            aria-label="Plain text from, in characters"
            className="w-24 rounded-md border border-input bg-background px-2 py-1 text-sm"
            value={minChars}
            disabled={!settings.clipboardTextNotes}
            onChange={(e) => setMinChars(e.target.value)}
            onBlur={commitMinChars}
            onKeyDown={(e) => e.key === "Enter" && commitMinChars()}
          />
          <span className="text-xs">characters</span>
        </Row>
      </Section>
      <Section title="S3-compatible Explorer">
        <Row title="Search step" hint="Search through subfolders, or a folder's info, reads before it stops and asks to continue">
          <Segmented<number>
            label="Search step"
            value={settings.objectStorageSearchStep}
            onChange={(v) => setSetting("objectStorageSearchStep", v)}
            options={SEARCH_STEPS.map((s) => ({ value: s, label: `${s / 1000}k keys` }))}
          />
        </Row>
        <p className="text-xs text-muted-foreground">{searchStepCostLine(settings.objectStorageSearchStep)}</p>
      </Section>
    </div>
  );
}

async function orNull<T>(promise: Promise<T>): Promise<T | null> {
  try {
    return await promise;
  } catch {
    return null;
  }
}

function PathRow({ title, hint, value }: { title: string; hint: string; value: string | null }) {
  const [missing, setMissing] = useState(false);
  return (
    <Row title={title} hint={hint}>
      <code className="max-w-72 truncate rounded bg-muted px-1 text-xs" title={value ?? undefined}>
        {value ?? "Not available"}
      </code>
      <CopyButton title="Copy the path" text={value} className={SETTINGS_COPY} iconClassName="h-[1rem] w-[1rem]" />
      <button
        type="button"
        className="text-xs hover:text-brand disabled:opacity-50"
        title={missing ? "It isn't there yet" : "Show in its folder"}
        disabled={!value || missing}
        onClick={() => value && opener.revealItemInDir(value).catch(() => setMissing(true))}
      >
        ↗
      </button>
    </Row>
  );
}

function System() {
  const settings = useAppSettings();
  const [summary, setSummary] = useState<string | null>(null);
  const [logFile, setLogFile] = useState<string | null>(null);
  const [models, setModels] = useState<string | null>(null);
  const [defaultRoot, setDefaultRoot] = useState<string | null>(null);
  const [notesPaths, setNotesPaths] = useState<[string | null, string | null]>([null, null]);
  const [feedbackFailed, setFeedbackFailed] = useState(false);
  const [libraryRoot, , , rootLoaded] = usePersistentState<string>("notes-library-root", "");

  useEffect(() => {
    let live = true;
    void (async () => {
      const [version, info, platform] = await Promise.all([
        orNull(app.getVersion()),
        orNull(invoke<SystemInfo | null>("get_system_info")),
        orNull(invoke<string>("get_platform")),
      ]);
      if (live) setSummary(installSummary(version, info, platform));
    })();
    void orNull(path.appLogDir().then((dir) => path.join(dir, "Fennowick.log"))).then((p) => live && setLogFile(p));
    void orNull(invoke<{ dir?: string } | string>("ai_models")).then((m) => {
      if (live) setModels(typeof m === "string" ? m : (m?.dir ?? null));
    });
    void orNull(invoke<string>("notes_default_root")).then((r) => live && setDefaultRoot(r));
    return () => {
      live = false;
    };
  }, []);

  const root = rootLoaded ? libraryRoot || defaultRoot : null;
  useEffect(() => {
    if (!root) return;
    let live = true;
    void Promise.all([orNull(path.join(root, "Notes")), orNull(path.join(root, "Requests"))]).then((p) => live && setNotesPaths(p));
    return () => {
      live = false;
    };
  }, [root]);

  return (
    <div className="flex flex-col gap-2">
      <Section title="Feedback">
        <Row title="Tell us what you think" hint="An idea, a bug or something you'd change. It opens the support page and its feedback form in your browser.">
          <button
            type="button"
            className="rounded-md border border-border px-2 py-1 text-xs hover:bg-accent"
            onClick={() =>
              opener.openUrl(SUPPORT_PAGE_URL).then(
                () => setFeedbackFailed(false),
                () => setFeedbackFailed(true),
              )
            }
          >
            Send feedback
          </button>
          <span className="select-text text-xs">{SUPPORT_EMAIL}</span>
          <CopyButton title="Copy the address" text={SUPPORT_EMAIL} className={SETTINGS_COPY} iconClassName="h-[1rem] w-[1rem]" />
        </Row>
        {feedbackFailed && <p className="text-xs text-destructive-strong">The page did not open. Copy the address and write to us by email.</p>}
      </Section>
      <Section title="This install">
        <Row title="Fennowick" hint="Include this line when you report a problem. It holds no e-mail address or computer name.">
          <span className="select-text max-w-80 text-xs" data-testid="install-summary">
            {summary ?? "…"}
          </span>
          <CopyButton title="Copy" text={summary} className={SETTINGS_COPY} iconClassName="h-[1rem] w-[1rem]" />
        </Row>
      </Section>
      <Section title="Locations">
        <PathRow title="Log file" hint="What the app recorded while running, for looking into a problem." value={logFile} />
        <PathRow title="Notes" hint="Plain files you can open, sync or back up yourself." value={notesPaths[0]} />
        <PathRow title="API requests" hint="Your saved requests, as .http files that also open in VS Code or JetBrains." value={notesPaths[1]} />
        <PathRow title="On-device AI models" hint="Downloads for Improve in Da Zadoz. You can delete them from there." value={models} />
      </Section>
      <Section title="Privacy">
        <Row title="Usage statistics" hint="Sends an install id, the app version and the operating system. Never your e-mail, sensitive data, files or notes.">
          <Segmented label="Usage statistics" value={settings.usageStats} onChange={(v) => setSetting("usageStats", v)} options={ON_OFF} />
        </Row>
        <Row title="Usage statistics address" hint="Where the daily ping goes. Nothing is sent while this is empty.">
          <UsageAddress value={settings.usageEndpoint} />
        </Row>
      </Section>
    </div>
  );
}

/** The usage address, taken when the field is left or Enter is pressed (never half typed). */
function UsageAddress({ value }: { value: string }) {
  const [text, setText] = useState(value);
  useEffect(() => setText(value), [value]);
  const commit = () => setSetting("usageEndpoint", text.trim());
  return (
    <input
      aria-label="Usage statistics address"
      placeholder="https://…"
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === "Enter" && commit()}
      autoComplete="off"
      autoCorrect="off"
      autoCapitalize="off"
      spellCheck={false}
      className="w-56 rounded border border-border bg-background px-2 py-1 text-xs"
    />
  );
}

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [tab, setTab] = useState(lastTab);
  useEffect(() => {
    lastTab = tab;
  }, [tab]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, onClose]);
  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        data-testid="settings-dialog"
        className="flex w-full flex-col gap-3 overflow-hidden rounded-lg border border-border bg-background p-4 shadow-xl"
        style={{ maxWidth: "52rem", maxHeight: "min(90vh, 46rem)" }}
        onClick={(e) => e.stopPropagation()}
      >
        <div>
          <h2 id="settings-title" className="flex items-center gap-2 text-lg font-semibold">
            <Settings aria-hidden="true" className="h-[1.2rem] w-[1.2rem]" /> Settings
          </h2>
          <p className="text-sm text-muted-foreground">Changes apply right away and are kept on this device.</p>
        </div>
        <div role="tablist" className="flex gap-1 border-b border-border">
          {(["general", "system"] as const).map((t) => (
            <button
              key={t}
              role="tab"
              aria-selected={tab === t}
              onClick={() => setTab(t)}
              className={`px-3 py-1 text-sm ${tab === t ? "border-b-2 border-brand text-brand" : "text-muted-foreground"}`}
            >
              {t === "general" ? "General" : "System"}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto pr-1">{tab === "general" ? <General /> : <System />}</div>
        <div className="flex justify-end">
          <button type="button" className="rounded-md border border-border px-3 py-1 text-sm hover:bg-accent" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
