// The address field of a remote document, under the toolbar.
import type { LargeSource } from "./explorerClient";

const URL_HINT =
  "A public or presigned link to a JSON document or an API that returns JSON. Small documents open in the editor; big ones are downloaded and opened read-only.";

export function UrlForm({ url, setUrl, onOpen }: { url: string; setUrl: (url: string) => void; onOpen: (source: LargeSource | null) => void }) {
  return (
    <form
      className="flex shrink-0 flex-col gap-1 border-b border-border p-2 text-xs"
      onSubmit={(event) => {
        event.preventDefault();
        onOpen(url.trim() ? { kind: "url", url: url.trim() } : null);
      }}
    >
      <p className="text-muted-foreground">{URL_HINT}</p>
      <div className="flex gap-1">
        <input
          aria-label="URL"
          className="h-7 flex-1 rounded-md border border-border bg-background px-1"
          value={url}
          onChange={(event) => setUrl(event.target.value)}
          placeholder="https://"
        />
        <button type="submit" className="h-7 rounded-md border border-border px-2 hover:bg-accent">
          Open
        </button>
      </div>
    </form>
  );
}
