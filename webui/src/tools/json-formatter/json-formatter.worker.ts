// Formats JSON, JSONC and JSON5 off the window's thread, one request at a time.
import { handleFormatRequest } from "./formatRequest";

self.onmessage = (event: MessageEvent<unknown>) => {
  const reply = handleFormatRequest(event.data);
  if (reply) self.postMessage(reply);
};
