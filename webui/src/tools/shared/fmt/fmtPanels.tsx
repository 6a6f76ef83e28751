// Panels and callouts of the regex and grok testers.
import { useState, type ReactNode } from "react";
import type React from "react";
import { errorText } from "../../../bridge";
import { toast } from "../../../common/toast";
import { useCopied } from "../../../common/useCopied";
import { LiteralInput, LiteralTextArea } from "../page/literalFields";

export function Panel({ title, children, right }: { title: string; children: ReactNode; right?: ReactNode }) {
  return (
    <section className="flex min-h-0 min-w-0 flex-col rounded-md border border-border">
      {/* The bar's controls run onto a second line rather than widen the page. */}
      <div className="flex min-h-10 shrink-0 flex-wrap items-center gap-x-2 gap-y-1 border-b border-border bg-pane-header px-2 py-1 text-sm">
        <span className="font-semibold">{title}</span>
        <div className="ml-auto flex flex-wrap items-center justify-end gap-1">{right}</div>
      </div>
      {children}
    </section>
  );
}

export function Callout({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div role="alert" className="m-2 rounded-md border border-destructive/50 bg-destructive/10 p-2 text-xs">
      <div className="font-medium text-destructive-strong">{title}</div>
      <div className="whitespace-pre-wrap font-mono">{children}</div>
    </div>
  );
}

/** A small bar button with a text label. */
export function SmallButton({
  children,
  title,
  disabled,
  pressed,
  onClick,
}: {
  children: ReactNode;
  title?: string;
  disabled?: boolean;
  pressed?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      aria-pressed={pressed}
      className={`h-7 whitespace-nowrap rounded-md px-2 text-xs disabled:opacity-40 ${pressed ? "bg-brand-teal/20 text-brand-teal-strong" : "hover:bg-accent"}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** A small bar button that copies `text` and says "Copied" for a moment; a refused copy is told in a toast. */
export function SmallCopyButton({ text, title = "Copy", disabled }: { text: string; title?: string; disabled?: boolean }) {
  const [copied, copy] = useCopied();
  return (
    <SmallButton
      title={title}
      disabled={disabled}
      onClick={() => void copy(text).catch((error: unknown) => toast({ title: "Could not copy", description: errorText(error), variant: "destructive" }))}
    >
      {copied ? "Copied" : "Copy"}
    </SmallButton>
  );
}

/** A button that opens a drop-down list; `children` gets the function that closes it. */
export function Menu({ label, title, children }: { label: string; title: string; children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <SmallButton title={title} onClick={() => setOpen((o) => !o)}>
        {label} ▾
      </SmallButton>
      {open && (
        <div role="menu" className="absolute right-0 top-8 z-30 max-h-96 w-80 overflow-y-auto rounded-md border border-border bg-background p-1 shadow-lg">
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

/** A sample in a Samples menu: its name, badge and note. */
export function SampleItem({ name, badge, note, onChoose }: { name: string; badge?: string; note: string; onChoose: () => void }) {
  return (
    <button type="button" role="menuitem" className="flex w-full flex-col items-start rounded px-2 py-1 text-left text-xs hover:bg-accent" onClick={onChoose}>
      <span className="font-medium">
        {name} {badge && <span className="ml-1 rounded bg-muted px-1 text-[0.625rem]">{badge}</span>}
      </span>
      <span className="text-muted-foreground">{note}</span>
    </button>
  );
}

/** A one-line field for code (patterns, queries): no spelling help. */
export function CodeField(
  props: Omit<React.InputHTMLAttributes<HTMLInputElement>, "onChange"> & { onValue: (value: string) => void; inputRef?: React.Ref<HTMLInputElement> },
) {
  const { onValue, inputRef, className, ...rest } = props;
  return (
    <LiteralInput
      {...rest}
      inputRef={inputRef}
      onValue={onValue}
      className={`rounded-md border border-border bg-background px-2 font-mono ${className ?? "h-8 text-xs"}`}
    />
  );
}

/** The panel of a tester's text: the text area, Clear and a status line. */
export function TextPanel({
  title,
  clearTitle,
  value,
  onValue,
  placeholder,
  status,
}: {
  title: string;
  clearTitle: string;
  value: string;
  onValue: (text: string) => void;
  placeholder?: string;
  status: ReactNode;
}) {
  return (
    <Panel
      title={title}
      right={
        <SmallButton title={clearTitle} disabled={value === ""} onClick={() => onValue("")}>
          Clear
        </SmallButton>
      }
    >
      <LiteralTextArea
        aria-label={title}
        placeholder={placeholder}
        value={value}
        onValue={onValue}
        className="h-64 resize-y bg-background p-2 font-mono text-xs"
      />
      <div className="border-t border-border px-2 py-1 text-xs text-muted-foreground">{status}</div>
    </Panel>
  );
}

/** A Samples menu; choosing one closes the menu and hands the sample over. */
export function SamplesMenu<S extends { name: string; note: string; badge?: string }>({
  samples,
  onChoose,
}: {
  samples: readonly S[];
  onChoose: (sample: S) => void;
}) {
  return (
    <Menu label="Samples" title="Load a sample">
      {(close) =>
        samples.map((s) => (
          <SampleItem
            key={s.name}
            name={s.name}
            badge={s.badge}
            note={s.note}
            onChoose={() => {
              close();
              onChoose(s);
            }}
          />
        ))
      }
    </Menu>
  );
}
