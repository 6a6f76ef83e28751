// The application key for the whole interface: fetched once at start and
// held in memory only. Without it, encrypted state neither loads nor saves.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { toast } from "../common/toast";
import { loadAppKey } from "./appKey";
import { moveLegacyCopies } from "./encryptedEntry";

export interface EncryptionContextValue {
  encryptionKey: string;
  isKeyReady: boolean;
  keyError: string | null;
}

const EncryptionContext = createContext<EncryptionContextValue | null>(null);

export function EncryptionProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<EncryptionContextValue>({ encryptionKey: "", isKeyReady: false, keyError: null });

  useEffect(() => {
    let live = true;
    void loadAppKey().then((outcome) => {
      if (!live) return;
      if (outcome.ok) {
        setState({ encryptionKey: outcome.key, isKeyReady: true, keyError: null });
        void moveLegacyCopies(outcome.key);
        return;
      }
      setState({ encryptionKey: "", isKeyReady: false, keyError: outcome.error });
      toast({
        title: "Saved settings are unavailable",
        description: `Fennowick could not read its encryption key, so credentials and connections neither load nor save. Restart the app. (${outcome.error})`,
        variant: "destructive",
      });
    });
    return () => {
      live = false;
    };
  }, []);

  return <EncryptionContext.Provider value={state}>{children}</EncryptionContext.Provider>;
}

export function useEncryption(): EncryptionContextValue {
  const value = useContext(EncryptionContext);
  if (!value) throw new Error("useEncryption must be used within an EncryptionProvider");
  return value;
}
