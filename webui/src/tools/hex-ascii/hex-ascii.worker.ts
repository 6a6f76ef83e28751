// Works out what the Hex page shows off the window's thread.
import { serveOffThread } from "../shared/page/offThread";
import { hexOutcome } from "./hexText";

serveOffThread(hexOutcome);
