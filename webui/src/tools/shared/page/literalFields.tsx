// Text fields whose text is taken literally (code, names, queries): the
// browser's spelling check, autocorrection and capitals stay off, and the
// owner gets the new text rather than the change event. Every page caps its
// input at 10 MB: an edit that would make a field's text longer keeps the
// text it had and says so.
import type React from "react";
import { toast } from "../../../common/toast";
import { INPUT_LIMIT } from "../../../formatters/frame/text";

/** The sentence for an edit past the limit. */
export const OVER_LIMIT = "Over the 10 MB limit, so not added.";

/** Hands `text` on when it is within the limit; else says so, and the field keeps its text. */
export function withinLimit(text: string, onValue: (value: string) => void): void {
  if (text.length > INPUT_LIMIT) toast({ title: OVER_LIMIT, variant: "destructive" });
  else onValue(text);
}

type Literal<A> = Omit<A, "onChange" | "spellCheck" | "autoCorrect" | "autoCapitalize"> & { onValue: (value: string) => void };

export function LiteralInput({
  onValue,
  inputRef,
  ...rest
}: Literal<React.InputHTMLAttributes<HTMLInputElement>> & { inputRef?: React.Ref<HTMLInputElement> }) {
  return <input {...rest} ref={inputRef} spellCheck={false} autoCorrect="off" autoCapitalize="off" onChange={(e) => withinLimit(e.target.value, onValue)} />;
}

export function LiteralTextArea({
  onValue,
  ref,
  ...rest
}: Literal<React.TextareaHTMLAttributes<HTMLTextAreaElement>> & { ref?: React.Ref<HTMLTextAreaElement> }) {
  return <textarea {...rest} ref={ref} spellCheck={false} autoCorrect="off" autoCapitalize="off" onChange={(e) => withinLimit(e.target.value, onValue)} />;
}
