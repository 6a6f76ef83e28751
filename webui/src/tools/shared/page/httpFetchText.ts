// A GET through the back end's `http_fetch`, with a time limit of the page's
// own (the command itself cannot be cancelled, so its answer is dropped).
import { errorText, invoke } from "../../../bridge";

export interface FetchAnswer {
  status: number;
  statusText: string;
  body: string;
}

export class FetchTimeout extends Error {}

export function fetchText(url: string, limitMs: number, headers: Record<string, string> | null = null): Promise<FetchAnswer> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new FetchTimeout(`timed out after ${limitMs} ms`)), limitMs);
    invoke<FetchAnswer>("http_fetch", { request: { url, method: "GET", headers, body: null, timeoutMs: null } }).then(
      (answer) => {
        clearTimeout(timer);
        resolve(answer);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(new Error(errorText(error)));
      },
    );
  });
}

export const isSuccess = (status: number) => status >= 200 && status <= 299;
