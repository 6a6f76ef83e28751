// A tool page loaded on first use, with its own Suspense boundary so the
// shell needs none.
import { lazy, Suspense, type ComponentType } from "react";
import type { ToolPageProps } from "../../../common/toolPage";

export function lazyToolPage(load: () => Promise<{ default: ComponentType<ToolPageProps> }>): ComponentType<ToolPageProps> {
  const Page = lazy(load);
  return function LazyToolPage(props: ToolPageProps) {
    return (
      <Suspense
        fallback={
          <p data-tool-loading className="p-4 text-sm text-muted-foreground">
            Loading…
          </p>
        }
      >
        <Page {...props} />
      </Suspense>
    );
  };
}
