// The interface's root: query cache, appearance, sidebar state, then the
// router and the toaster side by side.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter, Route, Routes } from "react-router";
import { AppearanceProvider } from "../settings/AppearanceProvider";
import { McpProvider } from "../mcp";
import { EncryptionProvider } from "../state/encrypted";
import { SidebarProvider } from "./SidebarProvider";
import { Toaster } from "../common/toast";
import { ToolShell } from "./ToolShell";

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: false, staleTime: 300_000, gcTime: 600_000 },
      mutations: { retry: false },
    },
  });
}

const queryClient = makeQueryClient();

function NotFound() {
  return (
    <div className="flex h-screen items-center justify-center bg-background text-foreground">
      <div className="rounded-lg border border-border bg-card p-6">
        <h1 className="text-xl font-semibold">404 Page Not Found</h1>
        <p className="text-sm text-muted-foreground">Did you forget to add the page to the router?</p>
      </div>
    </div>
  );
}

export function Root() {
  return (
    <QueryClientProvider client={queryClient}>
      <AppearanceProvider defaultTheme="system" defaultFontSize="medium">
        <EncryptionProvider>
          <McpProvider>
            <SidebarProvider>
              <BrowserRouter>
                <Routes>
                  <Route path="/" element={<ToolShell />} />
                  {/* The window opens the entry page by its file name. */}
                  <Route path="/index.html" element={<ToolShell />} />
                  <Route path="*" element={<NotFound />} />
                </Routes>
              </BrowserRouter>
              <Toaster />
            </SidebarProvider>
          </McpProvider>
        </EncryptionProvider>
      </AppearanceProvider>
    </QueryClientProvider>
  );
}
