// Search in a large document, 300 ms after the last change; a newer search
// voids older answers. The first hit is shown and inspected.
import { useCallback, useEffect, useRef, useState } from "react";
import { explorerClient, type SearchHit } from "./explorerClient";
import { SEARCH_DELAY_MS, SEARCH_MAX_HITS } from "./explorerLogic";

export function useLineSearch(
  id: string | null,
  phase: string | undefined,
  version: number,
  jump: (line: number) => void,
  inspect: (line: number) => Promise<void>,
) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<{ list: SearchHit[]; total: number; at: number } | null>(null);

  const searchSeq = useRef(0);
  useEffect(() => {
    const seq = ++searchSeq.current;
    if (!id || !query || phase !== "ready") {
      setHits(null);
      return;
    }
    const timer = setTimeout(() => {
      explorerClient.search(id, query, false, SEARCH_MAX_HITS).then(
        (result) => {
          if (seq !== searchSeq.current) return;
          setHits({ list: result.hits, total: result.total, at: 0 });
          if (result.hits.length > 0) {
            jump(result.hits[0].line);
            void inspect(result.hits[0].line);
          }
        },
        () => {
          if (seq === searchSeq.current) setHits(null);
        },
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [id, query, phase, version, jump, inspect]);

  const stepHit = (delta: number) => {
    if (!hits || hits.list.length === 0) return;
    const at = (hits.at + delta + hits.list.length) % hits.list.length;
    setHits({ ...hits, at });
    jump(hits.list[at].line);
    void inspect(hits.list[at].line);
  };

  /** Forgets the query and its hits when the document closes. */
  const reset = useCallback(() => {
    setHits(null);
    setQuery("");
  }, []);

  return { query, setQuery, hits, stepHit, reset };
}

export type LineSearch = ReturnType<typeof useLineSearch>;
