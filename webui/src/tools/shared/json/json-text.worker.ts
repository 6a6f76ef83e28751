// Formats or minifies JSON text for the data pages' document view.
import { handleJsonTextRequest } from "./jsonTextOps";

self.onmessage = (event: MessageEvent<unknown>) => {
  const reply = handleJsonTextRequest(event.data);
  if (reply) self.postMessage(reply);
};
