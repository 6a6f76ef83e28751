// Runs the regex tester's matching off the page, so that a runaway pattern
// can be stopped by ending this worker.
import { runRegex, type RegexRequest } from "./regex";

self.onmessage = (event: MessageEvent<RegexRequest>) => {
  self.postMessage(runRegex(event.data));
};
