import { invoke } from "../invoke";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export type MessageKind = "info" | "warning" | "error";
export type MessageButtons = "Ok" | "OkCancel" | "YesNo" | "YesNoCancel" | { ok?: string; cancel?: string; yes?: string; no?: string };

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
  okLabel?: string;
  cancelLabel?: string;
}

/** A native message box; answers the button chosen ("Ok", "Cancel", "Yes", "No", or a custom label). */
export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return invoke<string>("plugin:dialog|message", { message: text, ...options });
}

/** A Yes/No question; true for Yes. */
export async function ask(text: string, options: Omit<MessageOptions, "buttons"> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: "YesNo" })) === "Yes";
}

/** An OK/Cancel question; true for OK. */
export async function confirm(text: string, options: Omit<MessageOptions, "buttons"> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: "OkCancel" })) === "Ok";
}

export interface OpenOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  canCreateDirectories?: boolean;
}

/**
 * The native open dialog: the path picked (a list with `multiple`), or null
 * when cancelled. A picked path may then be read and written through the
 * file-system plugin for the rest of the run.
 */
export function open(options: OpenOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenOptions): Promise<string | null>;
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { ...options });
}

export interface SaveOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

/** The native save dialog: the path chosen, or null when cancelled. */
export function save(options: SaveOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { ...options });
}
