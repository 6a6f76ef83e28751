// The look of every code editor: colours come from the interface's theme
// variables (index.css), so one editor theme serves the light and the dark
// theme and follows a switch between them without rebuilding the editor.
import { HighlightStyle, defaultHighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

/** The library's default token colours and the theme variable that replaces each. */
export const SYNTAX_COLORS: Readonly<Record<string, string>> = {
  "#404740": "--syntax-meta",
  "#708": "--syntax-keyword",
  "#219": "--syntax-atom",
  "#164": "--syntax-literal",
  "#a11": "--syntax-string",
  "#e40": "--syntax-escape",
  "#00f": "--syntax-definition",
  "#30a": "--syntax-local",
  "#085": "--syntax-type",
  "#167": "--syntax-class",
  "#256": "--syntax-macro",
  "#00c": "--syntax-property",
  "#940": "--syntax-comment",
  "#f00": "--syntax-invalid",
};

/**
 * The syntax palette: the token classes of the library's default style, each
 * colour replaced by its theme variable (a colour without one is dropped, so
 * no token keeps a colour chosen for one background only).
 */
export const syntaxStyle = HighlightStyle.define(
  defaultHighlightStyle.specs.map(({ color, ...rest }) => {
    if (typeof color !== "string") return rest;
    const name = SYNTAX_COLORS[color];
    return name ? { ...rest, color: `var(${name})` } : rest;
  }),
);

const chrome = EditorView.theme({
  "&": { height: "100%", fontSize: "0.8125rem", backgroundColor: "var(--background)", color: "var(--foreground)" },
  ".cm-scroller": { fontFamily: "var(--font-mono)" },
  ".cm-content": { caretColor: "var(--foreground)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--foreground)" },
  ".cm-gutters": {
    backgroundColor: "var(--workspace-rail)",
    color: "var(--muted-foreground)",
    borderRight: "1px solid var(--border)",
  },
  ".cm-activeLine": { backgroundColor: "var(--editor-active-line)" },
  ".cm-activeLineGutter": { backgroundColor: "var(--editor-active-gutter)", color: "var(--foreground)" },
  ".cm-selectionBackground": { background: "var(--editor-selection)" },
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground": { background: "var(--editor-selection-focused)" },
  ".cm-content ::selection": { backgroundColor: "var(--editor-selection-focused)" },
  ".cm-placeholder": { color: "var(--muted-foreground)" },
  ".cm-find-match": { backgroundColor: "color-mix(in srgb, var(--brand-teal) 30%, transparent)" },
  ".cm-find-current": { backgroundColor: "color-mix(in srgb, var(--brand) 45%, transparent)" },
  ".cm-searchMatch": { backgroundColor: "color-mix(in srgb, var(--brand-teal) 30%, transparent)" },
  ".cm-matchingBracket, &.cm-focused .cm-matchingBracket": {
    backgroundColor: "color-mix(in srgb, var(--brand-teal) 25%, transparent)",
  },
  ".cm-nonmatchingBracket, &.cm-focused .cm-nonmatchingBracket": {
    backgroundColor: "color-mix(in srgb, var(--destructive) 30%, transparent)",
  },
  ".cm-foldPlaceholder": {
    backgroundColor: "var(--muted)",
    border: "1px solid var(--border)",
    color: "var(--foreground)",
  },
  ".cm-panels": { backgroundColor: "var(--workspace-rail)", color: "var(--foreground)" },
  ".cm-panels-top": { borderBottom: "1px solid var(--border)" },
  ".cm-panels-bottom": { borderTop: "1px solid var(--border)" },
  ".cm-tooltip": {
    backgroundColor: "var(--popover)",
    color: "var(--foreground)",
    border: "1px solid var(--border)",
  },
  ".cm-tooltip-autocomplete ul li[aria-selected]": {
    background: "var(--editor-option-selected)",
    color: "var(--foreground)",
  },
  ".cm-tooltip-autocomplete-disabled ul li[aria-selected]": { background: "var(--muted)" },
  // The list's type marks are symbols many systems have no glyph for.
  ".cm-completionIcon": { display: "none" },
  ".cm-completionDetail": { color: "var(--muted-foreground)" },
  ".cm-completionMatchedText": { textDecorationColor: "var(--brand)" },
  ".cm-tooltip-lint, .cm-diagnostic": { color: "var(--foreground)" },
});

/** The editor's colours, chrome and syntax palette. */
export const editorTheme: Extension = [chrome, syntaxHighlighting(syntaxStyle)];
