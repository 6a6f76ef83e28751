// The back end's text cipher (ChaCha20-Poly1305 under the application key),
// one command per call, and the stored form of an encrypted value: the JSON
// text of its {ciphertext, nonce}.
import { invoke } from "../bridge";

export interface EncryptedData {
  ciphertext: string;
  nonce: string;
}

export interface EncryptResult {
  success: boolean;
  data: EncryptedData | null;
  error: string | null;
}

export interface DecryptResult {
  success: boolean;
  plaintext: string | null;
  error: string | null;
}

export const cipher = {
  generateKey: () => invoke<string>("generate_encryption_key"),
  encrypt: (plaintext: string, keyBase64: string) => invoke<EncryptResult>("encrypt_text", { plaintext, keyBase64 }),
  decrypt: (encryptedData: EncryptedData, keyBase64: string) => invoke<DecryptResult>("decrypt_text", { encryptedData, keyBase64 }),
  verifyKey: (keyBase64: string) => invoke<boolean>("verify_encryption_key", { keyBase64 }),
};

/** Whether a text is the stored form of an encrypted value. */
export function parseStored(text: string): EncryptedData | null {
  try {
    const data = JSON.parse(text) as unknown;
    if (data && typeof data === "object" && !Array.isArray(data)) {
      const { ciphertext, nonce } = data as Record<string, unknown>;
      if (typeof ciphertext === "string" && typeof nonce === "string") return { ciphertext, nonce };
    }
  } catch {
    /* not JSON */
  }
  return null;
}

/** The plaintext of a stored text, or null when it does not decrypt with the key (for whatever reason). */
export async function decryptStored(text: string, keyBase64: string): Promise<string | null> {
  const data = parseStored(text);
  if (!data) return null;
  try {
    const result = await cipher.decrypt(data, keyBase64);
    return result.success && typeof result.plaintext === "string" ? result.plaintext : null;
  } catch {
    return null;
  }
}

/** The stored text of a plaintext encrypted with the key; fails with the cipher's sentence. */
export async function encryptToStored(plaintext: string, keyBase64: string): Promise<string> {
  const result = await cipher.encrypt(plaintext, keyBase64);
  if (!result.success || !result.data) throw new Error(result.error || "Encryption failed");
  return JSON.stringify({ ciphertext: result.data.ciphertext, nonce: result.data.nonce });
}
