// A bar button that opens the file picker for an image (the QR reader's
// Open image, TOTP's From QR image).
import { useRef, type ReactNode } from "react";
import { SmallButton } from "../fmt/fmtPanels";

export function ImageFileButton({
  title,
  inputLabel,
  disabled,
  onFile,
  children,
}: {
  title: string;
  inputLabel: string;
  disabled?: boolean;
  onFile: (file: File) => void;
  children: ReactNode;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <SmallButton title={title} disabled={disabled} onClick={() => input.current?.click()}>
        {children}
      </SmallButton>
      <input
        ref={input}
        type="file"
        accept="image/*"
        aria-label={inputLabel}
        className="hidden"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (file) onFile(file);
        }}
      />
    </>
  );
}
