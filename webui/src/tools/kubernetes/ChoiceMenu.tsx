// A button that opens a list of choices (kinds of item to add) and closes it
// once one is chosen.
import { createContext, useContext, useState, type ReactNode } from "react";

const CloseChoiceMenu = createContext<() => void>(() => undefined);

/** A button that drops a menu of ready-made values, the `ChoiceItem`s among its children. */
export function ChoiceMenu({
  label,
  disabled,
  className,
  buttonClassName,
  menuClassName,
  children,
}: {
  label: string;
  disabled?: boolean;
  className: string;
  buttonClassName: string;
  /** Where the menu stands and how wide it is. */
  menuClassName: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div className={className}>
      <button type="button" aria-haspopup="menu" disabled={disabled} onClick={() => setOpen((o) => !o)} className={buttonClassName}>
        {label} ▾
      </button>
      {open && (
        <div role="menu" className={`absolute z-30 rounded-md border border-border bg-background p-1 shadow-lg ${menuClassName}`}>
          <CloseChoiceMenu.Provider value={() => setOpen(false)}>{children}</CloseChoiceMenu.Provider>
        </div>
      )}
    </div>
  );
}

/** One value of a `ChoiceMenu`: choosing it closes the menu, then `onChoose` applies it. */
export function ChoiceItem({ onChoose, disabled, className, children }: { onChoose: () => void; disabled?: boolean; className: string; children: ReactNode }) {
  const close = useContext(CloseChoiceMenu);
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        close();
        onChoose();
      }}
      className={className}
    >
      {children}
    </button>
  );
}
