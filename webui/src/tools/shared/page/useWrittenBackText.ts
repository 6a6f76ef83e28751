// An editor's own copy of a persisted text: taken once when the stored value
// has loaded, written back after a pause that grows with the size (and not
// at all for very large texts).
import { useEffect, useRef, useState } from "react";
import { writeBackPause } from "../diff/diffInput";

export function useWrittenBackText(
  stored: string,
  setStored: (text: string) => void,
  loaded: boolean,
  totalSize: number,
): [string, (text: string) => void, boolean] {
  const [text, setText] = useState("");
  const [taken, setTaken] = useState(false);
  const setRef = useRef(setStored);
  setRef.current = setStored;
  useEffect(() => {
    if (loaded && !taken) {
      setText(typeof stored === "string" ? stored : "");
      setTaken(true);
    }
  }, [loaded, taken, stored]);
  useEffect(() => {
    if (!taken) return;
    const pause = writeBackPause(totalSize);
    if (pause === null) return;
    const timer = setTimeout(() => setRef.current(text), pause);
    return () => clearTimeout(timer);
  }, [text, taken, totalSize]);
  return [text, setText, taken];
}
