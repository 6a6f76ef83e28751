// Works out what String utilities shows off the window's thread.
import { handleStringRequest } from "./stringAnalysis";

self.onmessage = (event: MessageEvent<unknown>) => {
  const reply = handleStringRequest(event.data);
  if (reply) self.postMessage(reply);
};
