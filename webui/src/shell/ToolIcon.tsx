/** A tool's or group's mark in a 24 x 24 px tile. */
export function ToolIcon({ mark, className = "" }: { mark: string; className?: string }) {
  return (
    <span
      aria-hidden="true"
      className={`inline-flex h-6 w-6 shrink-0 items-center justify-center rounded-md border border-current/30 text-[10px] font-semibold leading-none ${className}`}
    >
      {mark}
    </span>
  );
}
