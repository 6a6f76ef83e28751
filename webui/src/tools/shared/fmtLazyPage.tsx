// A tool page loaded on first open, with a short notice while its code loads.
import { lazy, Suspense, type ComponentType } from "react";
import type { ToolPageProps } from "../../shell/pages";

export function lazyPage(load: () => Promise<{ default: ComponentType<ToolPageProps> }>): ComponentType<ToolPageProps> {
  const Page = lazy(load);
  return function LazyPage(props: ToolPageProps) {
    return (
      <Suspense fallback={<p className="p-4 text-sm text-muted-foreground">Loading…</p>}>
        <Page {...props} />
      </Suspense>
    );
  };
}
