// The encrypted state of the interface, as pages and services use it.
export { EncryptionProvider, useEncryption, type EncryptionContextValue } from "./EncryptionProvider";
export { useEncryptedState } from "./useEncryptedState";
export { loadAppKey } from "./appKey";
export { cipher, type EncryptedData } from "./cipher";
export { loadEncryptedValue, saveEncryptedValue, encryptedEntry, type EncryptedOptions } from "./encryptedEntry";
