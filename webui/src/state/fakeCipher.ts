// A stand-in for the back end's cipher commands, for tests: "encrypts" by
// wrapping the plaintext with the key's name, so a wrong key does not open
// it. Encryptions can be held back to test ordering.
import type { FakeKv } from "./fakeKv";

const seal = (plaintext: string, key: string) => btoa(encodeURIComponent(`${key}\u0001${plaintext}`));

export function sealedText(plaintext: string, key: string): string {
  return JSON.stringify({ ciphertext: seal(plaintext, key), nonce: "bm9uY2Vub25jZQ==" });
}

export const VALID_KEYS = new Set(["app-key", "old-key", "other-key"]);

export class FakeCipher {
  /** Delays (ms) of the next encryptions, in order; none: answer at once. */
  delays: number[] = [];
  appKey = "app-key";
  keyRequests: unknown[] = [];

  constructor(kv: FakeKv) {
    const h = kv.ipc.handlers;
    h.encrypt_text = async (args) => {
      const { plaintext, keyBase64 } = args as { plaintext: string; keyBase64: string };
      const delay = this.delays.shift();
      if (delay) await new Promise((r) => setTimeout(r, delay));
      if (!VALID_KEYS.has(keyBase64)) return { success: false, data: null, error: "Invalid key length: 3 bytes, expected 32" };
      return { success: true, data: { ciphertext: seal(plaintext, keyBase64), nonce: "bm9uY2Vub25jZQ==" }, error: null };
    };
    h.decrypt_text = (args) => {
      const { encryptedData, keyBase64 } = args as { encryptedData: { ciphertext: string }; keyBase64: string };
      let opened = "";
      try {
        opened = decodeURIComponent(atob(encryptedData.ciphertext));
      } catch {
        return { success: false, plaintext: null, error: "Invalid ciphertext format: bad" };
      }
      const cut = opened.indexOf("\u0001");
      if (opened.slice(0, cut) !== keyBase64) return { success: false, plaintext: null, error: "Decryption failed: aead::Error" };
      return { success: true, plaintext: opened.slice(cut + 1), error: null };
    };
    h.verify_encryption_key = (args) => VALID_KEYS.has((args as { keyBase64: string }).keyBase64);
    h.generate_encryption_key = () => "other-key";
    h.app_encryption_key = (args) => {
      this.keyRequests.push((args as { legacyKey: unknown }).legacyKey);
      return this.appKey;
    };
  }
}
