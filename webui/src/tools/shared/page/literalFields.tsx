// Text fields whose text is taken literally (code, names, queries): the
// browser's spelling check, autocorrection and capitals stay off, and the
// owner gets the new text rather than the change event.
import type React from "react";

type Literal<A> = Omit<A, "onChange" | "spellCheck" | "autoCorrect" | "autoCapitalize"> & { onValue: (value: string) => void };

export function LiteralInput({
  onValue,
  inputRef,
  ...rest
}: Literal<React.InputHTMLAttributes<HTMLInputElement>> & { inputRef?: React.Ref<HTMLInputElement> }) {
  return <input {...rest} ref={inputRef} spellCheck={false} autoCorrect="off" autoCapitalize="off" onChange={(e) => onValue(e.target.value)} />;
}

export function LiteralTextArea({
  onValue,
  ref,
  ...rest
}: Literal<React.TextareaHTMLAttributes<HTMLTextAreaElement>> & { ref?: React.Ref<HTMLTextAreaElement> }) {
  return <textarea {...rest} ref={ref} spellCheck={false} autoCorrect="off" autoCapitalize="off" onChange={(e) => onValue(e.target.value)} />;
}
