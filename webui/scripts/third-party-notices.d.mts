import type { Plugin } from "vite";

export function buildNotices(root: string): unknown;
export function thirdPartyNotices(root: string): Plugin;
