// Works out what String utilities shows off the window's thread.
import { serveOffThread } from "../shared/page/offThread";
import { analyseString } from "./stringAnalysis";

serveOffThread(analyseString);
