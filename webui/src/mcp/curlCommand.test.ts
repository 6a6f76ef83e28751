import { describe, expect, it } from "vitest";
import { METHOD_REFUSED, parseCurlCommand, shellWords } from "./curlCommand";

describe("curl commands", () => {
  it("splits words as a shell does", () => {
    expect(shellWords(`curl -H 'A: b c' "x\\"y" a\\ b \\\n -s`)).toEqual(["curl", "-H", "A: b c", 'x"y', "a b", "-s"]);
  });

  it("takes over method, headers, data and the URL", () => {
    const cases: [string, string, string, string][] = [
      ["curl example.com/users", "GET", "http://example.com/users", ""],
      ["curl -X put https://e.com/a -d x=1", "PUT", "https://e.com/a", "x=1"],
      ["curl https://e.com/a -d x=1 -d y=2", "POST", "https://e.com/a", "x=1&y=2"],
      ["curl -G https://e.com/a?b=1 --data-urlencode q=z", "GET", "https://e.com/a?b=1&q=z", ""],
      ["curl -I {{host}}/health", "HEAD", "{{host}}/health", ""],
      ["curl --url=https://e.com/j --json '{\"a\":1}'", "POST", "https://e.com/j", '{"a":1}'],
    ];
    for (const [command, method, url, body] of cases) {
      const { request } = parseCurlCommand(command);
      expect([request.method, request.url, request.body], command).toEqual([method, url, body]);
    }
    const { request, ignored } = parseCurlCommand("curl -sS -L -k --max-time 2.5 -o out.json -H 'Authorization: Bearer {{token}}' https://e.com/v1/me");
    expect(request.name).toBe("GET /v1/me");
    expect(request.headers).toEqual([{ name: "Authorization", value: "Bearer {{token}}", enabled: true }]);
    expect([request.insecure, request.timeoutSec]).toEqual([true, 3]);
    expect(ignored).toEqual(["-sS", "-o"]);
  });

  it("writes forms as a multipart body with file references", () => {
    const { request } = parseCurlCommand("curl -F name=ada -F file=@./docs/cv.pdf https://e.com/upload");
    expect(request.method).toBe("POST");
    expect(request.body).toBe(
      '--WebAppBoundary\nContent-Disposition: form-data; name="name"\n\nada\n--WebAppBoundary\nContent-Disposition: form-data; name="file"; filename="cv.pdf"\n\n< ./docs/cv.pdf\n--WebAppBoundary--',
    );
  });

  it("encodes a user and password as UTF-8, as curl sends them", () => {
    const { request } = parseCurlCommand("curl -u 'zoë:pässwörd€' https://e.com/a");
    expect(request.headers).toEqual([{ name: "Authorization", value: `Basic ${Buffer.from("zoë:pässwörd€").toString("base64")}`, enabled: true }]);
  });

  it("refuses what is not a curl command with a URL", () => {
    expect(() => parseCurlCommand("wget https://e.com")).toThrow("Expected a command starting with curl.");
    expect(() => parseCurlCommand("curl -s")).toThrow("No URL found in the cURL command.");
    expect(() => parseCurlCommand("curl -X 'GET /x' https://e.com")).toThrow(METHOD_REFUSED);
  });
});
