// The interface's copy of the application configuration: the same file the
// back end is built from, so the version shown is the version shipped.
import config from "../app.config.json";

export const appVersion: string = config.version;
export const productName: string = config.productName;
