import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  DENSITIES,
  DENSITY_KEY,
  FONT_SCALE,
  FONT_SIZES,
  FONT_SIZE_KEY,
  THEMES,
  THEME_KEY,
  readChoice,
  resolveTheme,
  type FontSize,
  type SidebarDensity,
  type Theme,
} from "./appearance";

export interface Appearance {
  theme: Theme;
  setTheme: (theme: Theme) => void;
  currentTheme: "light" | "dark";
  fontSize: FontSize;
  setFontSize: (size: FontSize) => void;
  sidebarDensity: SidebarDensity;
  setSidebarDensity: (density: SidebarDensity) => void;
}

const AppearanceContext = createContext<Appearance | null>(null);

function storage(): Storage | undefined {
  try {
    return localStorage;
  } catch {
    return undefined;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // The choice lasts while the interface runs.
  }
}

const darkQuery = () => window.matchMedia?.("(prefers-color-scheme: dark)");

export function AppearanceProvider({
  children,
  defaultTheme = "system",
  defaultFontSize = "medium",
}: {
  children: ReactNode;
  defaultTheme?: Theme;
  defaultFontSize?: FontSize;
}) {
  const [theme, setTheme] = useState<Theme>(() => readChoice(storage(), THEME_KEY, THEMES, defaultTheme));
  const [fontSize, setFontSize] = useState<FontSize>(() => readChoice(storage(), FONT_SIZE_KEY, FONT_SIZES, defaultFontSize));
  const [sidebarDensity, setSidebarDensity] = useState<SidebarDensity>(() => readChoice(storage(), DENSITY_KEY, DENSITIES, "compact"));
  const [currentTheme, setCurrentTheme] = useState<"light" | "dark">(() => resolveTheme(theme, !!darkQuery()?.matches));

  useEffect(() => {
    const apply = () => {
      const resolved = resolveTheme(theme, !!darkQuery()?.matches);
      const root = document.documentElement;
      root.classList.remove("light", "dark");
      root.classList.add(resolved);
      setCurrentTheme(resolved);
    };
    apply();
    write(THEME_KEY, theme);
    if (theme !== "system") return;
    const query = darkQuery();
    query?.addEventListener("change", apply);
    return () => query?.removeEventListener("change", apply);
  }, [theme]);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-font-size", fontSize);
    root.style.setProperty("--font-scale", String(FONT_SCALE[fontSize]));
    write(FONT_SIZE_KEY, fontSize);
  }, [fontSize]);

  useEffect(() => write(DENSITY_KEY, sidebarDensity), [sidebarDensity]);

  const value = useMemo<Appearance>(
    () => ({ theme, setTheme, currentTheme, fontSize, setFontSize, sidebarDensity, setSidebarDensity }),
    [theme, currentTheme, fontSize, sidebarDensity],
  );
  return <AppearanceContext.Provider value={value}>{children}</AppearanceContext.Provider>;
}

export function useAppearance(): Appearance {
  const value = useContext(AppearanceContext);
  if (!value) throw new Error("useAppearance must be used within an AppearanceProvider");
  return value;
}
