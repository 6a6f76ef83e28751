// The line a page shows while its input holds a credential that is not stored.

export function CredentialNotice({ keep, onKeep }: { keep: boolean; onKeep: (keep: boolean) => void }) {
  return (
    <div role="status" data-testid="credential-notice" className="flex items-center gap-2 border-b border-border bg-amber-500/10 px-2 py-1 text-xs">
      <span>
        {keep ? "Saved on this computer although it looks like a credential." : "This looks like a credential, so it is kept in memory only and not saved."}
      </span>
      <button type="button" className="ml-auto h-6 rounded-md px-2 hover:bg-accent" onClick={() => onKeep(!keep)}>
        {keep ? "Don't save it" : "Save it anyway"}
      </button>
    </div>
  );
}
