// The Secret Vault in the window: the record store, its plans, and secret
// references. Pages, the notes editor and the agent operations use these.
export * from "./types";
export { fieldLabel, flattenFields, parseFieldInput, pointerOf, parsePointer, type Step, type VaultField } from "./fields";
export { activeHosts, hostAllowed, normalizeHost, originAllowedBy, originMatches, originOf, originText, type BareHosts, type Origin } from "./hosts";
export { ancestors, joinPath, parentPath, validateVaultPath, vaultFolders } from "./paths";
export * from "./plans";
export * from "./store";
export * from "./refs";
export * from "./refStyles";
export * from "./importText";
