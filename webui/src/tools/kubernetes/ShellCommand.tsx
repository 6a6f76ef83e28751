// A shell command with its words coloured.
import { highlightShell, type ShellPieceKind } from "./shellHighlight";

const CLASSES: Record<ShellPieceKind, string> = {
  blank: "",
  operator: "text-muted-foreground",
  placeholder: "italic text-muted-foreground",
  string: "text-emerald-700 dark:text-emerald-400",
  emphasis: "font-semibold text-emerald-800 dark:text-emerald-300",
  template: "rounded bg-amber-500/15 text-amber-800 dark:text-amber-300",
  command: "font-semibold text-brand",
  subcommand: "font-semibold",
  first: "font-semibold",
  flag: "text-sky-700 dark:text-sky-400",
  word: "",
};

export function ShellCommand({ command, className }: { command: string; className?: string }) {
  return (
    <code className={`block whitespace-pre-wrap break-all font-mono text-xs select-text ${className ?? ""}`}>
      {highlightShell(command).map((piece, i) =>
        piece.kind === "blank" || piece.kind === "word" ? (
          piece.text
        ) : (
          <span key={i} data-shell={piece.kind} className={CLASSES[piece.kind]}>
            {piece.text}
          </span>
        ),
      )}
    </code>
  );
}
