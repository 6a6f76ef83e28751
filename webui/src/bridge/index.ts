// The interface's only way to the back end: commands, channels, global
// events, logging, the S3 bridge and the shell's plugins.
export { invoke, errorText } from "./invoke";
export { Channel } from "./channel";
export { listen, emit, GLOBAL_EVENTS } from "./events";
export type { EventMessage, GlobalEventName, KvChanged, UnlistenFn } from "./events";
export * as log from "./log";
export { hasBackend, setTransport } from "./transport";
export type { Transport, InvokeArgs, InvokeOptions, RawBody } from "./transport";
export * as dialog from "./plugins/dialog";
export * as fs from "./plugins/fs";
export * as opener from "./plugins/opener";
export * as clipboard from "./plugins/clipboard";
export * as path from "./plugins/path";
export * as process from "./plugins/process";
export * as app from "./plugins/app";
export * as updater from "./plugins/updater";
export { currentWindow } from "./plugins/window";
