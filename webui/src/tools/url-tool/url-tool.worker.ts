// Works out the URL page's encodings of a long input off the window's thread.
import { serveOffThread } from "../shared/page/offThread";
import { urlOutcome } from "./urlTool";

serveOffThread(urlOutcome);
