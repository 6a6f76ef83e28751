import { ACTION_ICONS, ICONS, type ActionIconName, type ToolIconName } from "./icons";

/**
 * A tool's or group's line icon. Sized in rem, so it grows and shrinks with
 * the chosen text size (1.5 rem is 24 px at the normal size).
 */
export function ToolIcon({ icon, size = 1.5, className = "" }: { icon: ToolIconName; size?: number; className?: string }) {
  const Icon = ICONS[icon] ?? ICONS.Box;
  return (
    <Icon aria-hidden="true" data-icon={icon} strokeWidth={1.75} className={`shrink-0 ${className}`} style={{ width: `${size}rem`, height: `${size}rem` }} />
  );
}

/** A button's or mark's line icon, as tall as the text beside it; `label` names it where it stands alone. */
export function ActionIcon({ name, label, className = "" }: { name: ActionIconName; label?: string; className?: string }) {
  const Icon = ACTION_ICONS[name];
  return (
    <Icon
      data-icon={name}
      aria-hidden={label ? undefined : "true"}
      aria-label={label}
      role={label ? "img" : undefined}
      strokeWidth={2}
      className={`inline-block h-[1em] w-[1em] shrink-0 align-[-0.125em] ${className}`}
    />
  );
}
