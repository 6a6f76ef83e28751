// The inspected node of a large document: the line clicked, the range it
// spans and the line the view scrolls to. A newer inspection voids older answers.
import { useCallback, useRef, useState } from "react";
import { errorText } from "../../bridge";
import { explorerClient, type InspectedNode } from "./explorerClient";
import { INSPECT_MAX_CHILDREN, INSPECT_MAX_TEXT } from "./explorerLogic";

export function useInspector(id: string | null) {
  const [goTo, setGoTo] = useState<{ line: number } | null>(null);
  const [marked, setMarked] = useState<number | null>(null);
  const [node, setNode] = useState<InspectedNode | null>(null);
  const [inspectError, setInspectError] = useState<string | null>(null);

  const inspectSeq = useRef(0);
  const inspect = useCallback(
    async (line: number) => {
      if (!id) return;
      const seq = ++inspectSeq.current;
      setMarked(line);
      try {
        const got = await explorerClient.inspect(id, line, INSPECT_MAX_TEXT, INSPECT_MAX_CHILDREN);
        if (seq !== inspectSeq.current) return;
        setNode(got);
        setInspectError(null);
      } catch (error) {
        if (seq === inspectSeq.current) setInspectError(errorText(error));
      }
    },
    [id],
  );

  const jump = useCallback((line: number) => {
    setGoTo({ line });
    setMarked(line);
  }, []);

  /** Forgets the node and the marked line when the document closes. */
  const reset = useCallback(() => {
    setNode(null);
    setMarked(null);
  }, []);

  return { goTo, marked, node, inspectError, setInspectError, inspect, jump, reset };
}

export type Inspector = ReturnType<typeof useInspector>;
