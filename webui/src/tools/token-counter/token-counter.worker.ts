// Counts the token counter's text off the window's thread.
import { serveOffThread } from "../shared/page/offThread";
import { countOutcome } from "./tokenCount";

serveOffThread(countOutcome);
