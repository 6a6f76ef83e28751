// Formats and minifies the HTML, CSS and JavaScript formatters' input off the
// window's thread.
import { serveRequests } from "../page/offThread";
import { codeOutcome } from "./fmtCode";

serveRequests(codeOutcome);
