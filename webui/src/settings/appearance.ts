// The three appearance choices kept in web storage, and how they apply to
// the document.

export type Theme = "light" | "dark" | "system";
export type FontSize = "small" | "medium" | "large" | "x-large";
export type SidebarDensity = "comfortable" | "compact" | "tight";

export const THEME_KEY = "fennowick-theme";
export const FONT_SIZE_KEY = "fennowick-font-size";
export const DENSITY_KEY = "fennowick-sidebar-density";

export const THEMES: readonly Theme[] = ["light", "dark", "system"];
export const FONT_SIZES: readonly FontSize[] = ["small", "medium", "large", "x-large"];
export const DENSITIES: readonly SidebarDensity[] = ["comfortable", "compact", "tight"];

export const FONT_SCALE: Readonly<Record<FontSize, number>> = {
  small: 0.9,
  medium: 1,
  large: 1.15,
  "x-large": 1.3,
};

export interface DensityMetrics {
  rowHeight: string;
  rowGap: string;
  sectionMargin: string;
  sectionPadding: string;
  pinnedSpacing: string;
  footerPadding: string;
}

export const DENSITY_METRICS: Readonly<Record<SidebarDensity, DensityMetrics>> = {
  comfortable: {
    rowHeight: "1.75rem",
    rowGap: "0.25rem",
    sectionMargin: "0.25rem",
    sectionPadding: "0.5rem",
    pinnedSpacing: "0.5rem",
    footerPadding: "0.5rem",
  },
  compact: { rowHeight: "1.5rem", rowGap: "0.125rem", sectionMargin: "0.25rem", sectionPadding: "0.25rem", pinnedSpacing: "0.25rem", footerPadding: "0.25rem" },
  tight: { rowHeight: "22px", rowGap: "0", sectionMargin: "0.125rem", sectionPadding: "0.125rem", pinnedSpacing: "0.125rem", footerPadding: "0.125rem" },
};

/** A stored choice, or the default when missing, unreadable or not allowed. */
export function readChoice<T extends string>(storage: Pick<Storage, "getItem"> | undefined, key: string, allowed: readonly T[], fallback: T): T {
  try {
    const value = storage?.getItem(key);
    return value !== null && value !== undefined && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

export function resolveTheme(theme: Theme, prefersDark: boolean): "light" | "dark" {
  return theme === "system" ? (prefersDark ? "dark" : "light") : theme;
}

/** The theme toggle always leaves `system`: dark when light is in force, else light. */
export function toggledTheme(current: "light" | "dark"): Theme {
  return current === "light" ? "dark" : "light";
}
