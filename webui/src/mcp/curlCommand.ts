// A curl command turned into an API Client request: the options that map to
// a request are taken over, the others are named as left out.
import { bytesToBase64 } from "../common/base64Codec";
import { isMethodToken, newRequest, type ParsedRequest } from "./requestFile";

export const METHOD_REFUSED = "The cURL command's request method may hold only letters, digits, '-' and '_'.";

/** Splits a command line as a POSIX shell would, without expanding anything. */
export function shellWords(line: string): string[] {
  const words: string[] = [];
  let word = "";
  let inWord = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (c === "'") {
      const end = line.indexOf("'", i + 1);
      word += line.slice(i + 1, end < 0 ? line.length : end);
      i = end < 0 ? line.length : end;
      inWord = true;
    } else if (c === '"') {
      inWord = true;
      for (i++; i < line.length && line[i] !== '"'; i++) {
        if (line[i] === "\\" && i + 1 < line.length && '"\\$`\n'.includes(line[i + 1]!)) {
          i++;
          if (line[i] === "\n") continue;
        }
        word += line[i];
      }
    } else if (c === "\\" && i + 1 < line.length) {
      i++;
      if (line[i] === "\n" || (line[i] === "\r" && line[i + 1] === "\n")) {
        if (line[i] === "\r") i++;
        continue;
      }
      word += line[i];
      inWord = true;
    } else if (/\s/.test(c)) {
      if (inWord) words.push(word);
      word = "";
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push(word);
  return words;
}

const DATA = ["-d", "--data", "--data-raw", "--data-binary", "--data-ascii", "--data-urlencode"];
const TAKES_VALUE_IGNORED = ["-o", "--output", "-w", "--write-out", "--connect-timeout", "--retry", "-x", "--proxy", "--cert", "--key", "--cacert", "-E"];
const FLAGS_IGNORED = ["-s", "--silent", "-S", "--show-error", "-v", "--verbose", "-i", "--include", "--compressed", "-f", "--fail", "-#", "--progress-bar"];
const BOUNDARY = "WebAppBoundary";

export interface CurlImport {
  request: ParsedRequest;
  ignored: string[];
}

export function parseCurlCommand(command: string): CurlImport {
  const words = shellWords(command.trim());
  if (words[0] !== "curl") throw new Error("Expected a command starting with curl.");
  let method: string | null = null;
  let url: string | null = null;
  let get = false;
  let head = false;
  const headers: { name: string; value: string }[] = [];
  const data: string[] = [];
  const forms: string[] = [];
  const ignored: string[] = [];
  const request = newRequest("");
  for (let i = 1; i < words.length; i++) {
    let word = words[i]!;
    let inline: string | null = null;
    const eq = word.indexOf("=");
    if (word.startsWith("--") && eq > 2) {
      inline = word.slice(eq + 1);
      word = word.slice(0, eq);
    }
    const value = () => inline ?? words[++i] ?? "";
    const header = (name: string, v: string) => headers.push({ name, value: v });
    if (word === "-X" || word === "--request") method = value().toUpperCase();
    else if (word === "-H" || word === "--header") {
      const h = value();
      const colon = h.indexOf(":");
      if (colon > 0) header(h.slice(0, colon).trim(), h.slice(colon + 1).trim());
    } else if (DATA.includes(word)) data.push(value());
    else if (word === "--json") {
      data.push(value());
      header("Content-Type", "application/json");
      header("Accept", "application/json");
    } else if (word === "-F" || word === "--form") forms.push(value());
    else if (word === "-G" || word === "--get") get = true;
    else if (word === "-I" || word === "--head") head = true;
    else if (word === "-u" || word === "--user") header("Authorization", `Basic ${bytesToBase64(new TextEncoder().encode(value()))}`);
    else if (word === "-A" || word === "--user-agent") header("User-Agent", value());
    else if (word === "-e" || word === "--referer") header("Referer", value());
    else if (word === "-b" || word === "--cookie") header("Cookie", value());
    else if (word === "--url") url = value();
    else if (word === "-k" || word === "--insecure") request.insecure = true;
    else if (word === "-L" || word === "--location") continue;
    else if (word === "-m" || word === "--max-time") {
      const seconds = Number(value());
      if (Number.isFinite(seconds) && seconds > 0) request.timeoutSec = Math.ceil(seconds);
    } else if (TAKES_VALUE_IGNORED.includes(word)) {
      ignored.push(word);
      value();
    } else if (FLAGS_IGNORED.includes(word)) ignored.push(word);
    else if (word.startsWith("-") && word.length > 1) ignored.push(word);
    else if (url === null) url = word;
  }
  if (!url) throw new Error("No URL found in the cURL command.");
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(url) && !url.startsWith("{{")) url = `http://${url}`;
  if (get && data.length) {
    url += (url.includes("?") ? "&" : "?") + data.join("&");
    data.length = 0;
  }
  if (method !== null && !isMethodToken(method)) throw new Error(METHOD_REFUSED);
  request.method = method ?? (head ? "HEAD" : get ? "GET" : forms.length || data.length ? "POST" : "GET");
  request.url = url;
  request.headers = headers.map((h) => ({ ...h, enabled: true }));
  if (forms.length) {
    request.headers.push({ name: "Content-Type", value: `multipart/form-data; boundary=${BOUNDARY}`, enabled: true });
    const parts = forms.map((form) => {
      const at = form.indexOf("=");
      const name = at < 0 ? form : form.slice(0, at);
      const v = at < 0 ? "" : form.slice(at + 1);
      if (v.startsWith("@")) {
        const file = v.slice(1).split(";")[0]!;
        return `--${BOUNDARY}\nContent-Disposition: form-data; name="${name}"; filename="${file.split("/").pop()}"\n\n< ${file}`;
      }
      return `--${BOUNDARY}\nContent-Disposition: form-data; name="${name}"\n\n${v}`;
    });
    request.body = `${parts.join("\n")}\n--${BOUNDARY}--`;
  } else {
    request.body = data.join("&");
  }
  let pathPart = url;
  try {
    pathPart = new URL(url).pathname;
  } catch {
    /* a URL made of variables keeps its text */
  }
  request.name = `${request.method} ${pathPart}`;
  return { request, ignored };
}
