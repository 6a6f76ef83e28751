// Toasts: one at a time, 2500 ms unless a page asks for longer.
import { useEffect, useState } from "react";
import { Toaster as SonnerToaster, toast as sonner } from "sonner";

export interface ToastOptions {
  title: string;
  description?: string;
  variant?: "default" | "destructive";
  duration?: number;
}

export const TOAST_DURATION = 2500;

export function toast({ title, description, variant = "default", duration }: ToastOptions): void {
  sonner.dismiss();
  const options = { description, duration: duration ?? TOAST_DURATION };
  if (variant === "destructive") sonner.error(title, options);
  else sonner(title, options);
}

export function Toaster() {
  const [narrow, setNarrow] = useState(() => window.innerWidth < 640);
  useEffect(() => {
    const onResize = () => setNarrow(window.innerWidth < 640);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return <SonnerToaster position={narrow ? "top-center" : "bottom-right"} visibleToasts={1} duration={TOAST_DURATION} closeButton style={{ maxWidth: 420 }} />;
}
