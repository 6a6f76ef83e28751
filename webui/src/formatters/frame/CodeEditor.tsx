// A CodeMirror 6 editor for the formatter panes: editable input or read-only
// output, with an optional language mode and soft wrapping.
import { useEffect, useRef } from "react";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { EditorView, lineNumbers, placeholder as placeholderExt } from "@codemirror/view";
import { basicSetup, minimalSetup } from "codemirror";
import { completionKeys } from "./completionKeys";
import { editorTheme } from "./editorTheme";
import { findField } from "./findExtension";
import { refuseOverLimit, type EditorInputLimit } from "./inputLimit";
import { keepLineBreaks as keepBreaks } from "./lineBreaks";

export interface CodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  readOnly?: boolean;
  placeholder?: string;
  lineWrapping?: boolean;
  language?: Extension;
  onView?: (view: EditorView | null) => void;
  ariaLabel?: string;
  /** For very large texts: no fold gutter, multiple selections, active line or bracket matching. */
  lean?: boolean;
  /** For texts whose bytes matter: a CR LF or a lone CR stays as typed, pasted or opened (see `keepLineBreaks`). */
  keepLineBreaks?: boolean;
  /**
   * The input's limit: an edit whose text `isOver` says is past it is refused
   * before it enters the editor (text, selection and undo history stay as
   * they were) and `onRefused` is called. Read when the editor is made. The
   * text the page itself puts in (`value`) is not an edit and is not refused.
   */
  inputLimit?: EditorInputLimit;
}

const leanSetup: Extension = [lineNumbers(), minimalSetup];

export function CodeEditor({
  value,
  onChange,
  readOnly,
  placeholder,
  lineWrapping,
  language,
  onView,
  ariaLabel,
  lean,
  keepLineBreaks,
  inputLimit,
}: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const wrap = useRef(new Compartment());
  const lang = useRef(new Compartment());
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  const limitRef = useRef(inputLimit);
  limitRef.current = inputLimit;

  useEffect(() => {
    const state = EditorState.create({
      doc: value,
      extensions: [
        lean ? leanSetup : [basicSetup, completionKeys],
        editorTheme,
        findField,
        keepLineBreaks ? keepBreaks : [],
        limitRef.current
          ? refuseOverLimit(
              () => limitRef.current?.onRefused(),
              (doc) => limitRef.current?.isOver(doc) ?? false,
            )
          : [],
        EditorState.readOnly.of(!!readOnly),
        EditorView.editable.of(!readOnly),
        EditorView.contentAttributes.of({
          spellcheck: "false",
          autocorrect: "off",
          autocapitalize: "off",
          writingsuggestions: "false",
          ...(ariaLabel ? { "aria-label": ariaLabel } : {}),
        }),
        placeholder ? placeholderExt(placeholder) : [],
        wrap.current.of(lineWrapping ? EditorView.lineWrapping : []),
        lang.current.of(language ?? []),
        EditorView.updateListener.of((update) => {
          if (update.docChanged && !readOnly) changeRef.current?.(update.state.doc.toString());
        }),
      ],
    });
    const created = new EditorView({ state, parent: host.current! });
    view.current = created;
    onView?.(created);
    return () => {
      onView?.(null);
      created.destroy();
      view.current = null;
    };
    // The editor is made once; later prop changes go through the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [readOnly, lean, keepLineBreaks]);

  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== value) {
      // The page's own text goes in as it is, past the input limit too, so the editor always shows the page's input.
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: value }, filter: false });
    }
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: wrap.current.reconfigure(lineWrapping ? EditorView.lineWrapping : []) });
  }, [lineWrapping]);

  useEffect(() => {
    view.current?.dispatch({ effects: lang.current.reconfigure(language ?? []) });
  }, [language]);

  return <div ref={host} className="h-full min-h-0 overflow-hidden" />;
}
