// The window's side of agent exchanges (MCP clients and terminal programs).
export { McpProvider, useMcp, type McpContextValue } from "./McpProvider";
export { GrantsList } from "./dialogs";
export { runWindowCall, windowOps } from "./callBridge";
export * from "./types";
