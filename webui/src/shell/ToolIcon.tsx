import { ICONS, type ToolIconName } from "./icons";

/**
 * A tool's or group's line icon. Sized in rem, so it grows and shrinks with
 * the chosen text size (1.5 rem is 24 px at the normal size).
 */
export function ToolIcon({ icon, size = 1.5, className = "" }: { icon: ToolIconName; size?: number; className?: string }) {
  const Icon = ICONS[icon] ?? ICONS.Box;
  return (
    <Icon
      aria-hidden="true"
      data-icon={icon}
      strokeWidth={1.75}
      className={`shrink-0 ${className}`}
      style={{ width: `${size}rem`, height: `${size}rem` }}
    />
  );
}
