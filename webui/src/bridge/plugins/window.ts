import { invoke } from "../invoke";

export interface PhysicalSize {
  width: number;
  height: number;
}
export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface Monitor {
  name: string;
  size: PhysicalSize;
  position: PhysicalPosition;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** The window the page is shown in. Only queries, the title and the maximize toggle are allowed. */
export const currentWindow = {
  title: () => invoke<string>("plugin:window|title"),
  setTitle: (value: string) => invoke<null>("plugin:window|set_title", { value }),
  toggleMaximize: () => invoke<null>("plugin:window|internal_toggle_maximize"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  isFullscreen: () => invoke<boolean>("plugin:window|is_fullscreen"),
  isFocused: () => invoke<boolean>("plugin:window|is_focused"),
  isVisible: () => invoke<boolean>("plugin:window|is_visible"),
  innerSize: () => invoke<PhysicalSize>("plugin:window|inner_size"),
  outerSize: () => invoke<PhysicalSize>("plugin:window|outer_size"),
  innerPosition: () => invoke<PhysicalPosition>("plugin:window|inner_position"),
  outerPosition: () => invoke<PhysicalPosition>("plugin:window|outer_position"),
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  theme: () => invoke<"light" | "dark" | null>("plugin:window|theme"),
  currentMonitor: () => invoke<Monitor | null>("plugin:window|current_monitor"),
  primaryMonitor: () => invoke<Monitor | null>("plugin:window|primary_monitor"),
  availableMonitors: () => invoke<Monitor[]>("plugin:window|available_monitors"),
};
