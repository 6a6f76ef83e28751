// Runs the grok tester's matching off the page, so that a runaway pattern
// can be stopped by ending this worker.
import { runGrok, type GrokRequest } from "./grok";

self.onmessage = (event: MessageEvent<GrokRequest>) => {
  self.postMessage(runGrok(event.data));
};
