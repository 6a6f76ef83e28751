import { describe, expect, it } from "vitest";
import { bodyParts, parseAwsAuthorization, proxyPassword, signInToken, uploadPath } from "./requestPrep";

describe("request bodies with files", () => {
  it("reads which lines are files and where they are", () => {
    const cases: [string, string, boolean, unknown][] = [
      ["< ./a.bin", "/lib/Requests/f", false, [{ kind: "file", path: "/lib/Requests/f/a.bin" }]],
      ["  <   ../b c.txt  ", "/lib/Requests/f", false, [{ kind: "file", path: "/lib/Requests/b c.txt" }]],
      ["< ~/x.json", "/lib/Requests", false, [{ kind: "file", path: "~/x.json" }]],
      [
        "a\n< /abs\nb",
        "/lib",
        false,
        [
          { kind: "text", text: "a\n" },
          { kind: "file", path: "/abs" },
          { kind: "text", text: "\nb" },
        ],
      ],
      [
        "a\n< /abs\nb",
        "/lib",
        true,
        [
          { kind: "text", text: "a\r\n" },
          { kind: "file", path: "/abs" },
          { kind: "text", text: "\r\nb" },
        ],
      ],
      // Not file lines: "<" without a blank, "<<", or a comparison inside a line.
      ["<tag/>\nx < y", "/lib", false, [{ kind: "text", text: "<tag/>\nx < y" }]],
      ["", "/lib", false, []],
    ];
    for (const [body, base, multipart, parts] of cases) expect(bodyParts(body, base, multipart), body).toEqual(parts);
    expect(uploadPath("../../../../etc/x", "/lib/Requests")).toBe("/etc/x");
  });
});

describe("the AWS Authorization header", () => {
  it("reads keys, token and scope, taking the scope from an AWS host when not written", () => {
    const cases: [string, string, unknown][] = [
      [
        "AWS AKID SECRET token:TOK region:eu-west-1 service:execute-api",
        "abc.example:8443",
        { accessKeyId: "AKID", secretAccessKey: "SECRET", sessionToken: "TOK", region: "eu-west-1", service: "execute-api" },
      ],
      ["aws AKID SECRET", "bucket.s3.eu-west-2.amazonaws.com", { region: "eu-west-2", service: "s3" }],
      ["AWS AKID SECRET", "s3-us-west-1.amazonaws.com", { region: "us-west-1", service: "s3" }],
      ["AWS AKID SECRET", "sts.amazonaws.com", { region: "us-east-1", service: "sts" }],
      ["AWS AKID SECRET service:s3", "127.0.0.1:9000", { region: "us-east-1", service: "s3" }],
    ];
    for (const [value, host, expected] of cases) expect(parseAwsAuthorization(value, host, null), value).toMatchObject(expected as object);
  });

  it("says what is missing", () => {
    const cases: [string, string, string][] = [
      [
        "AWS AKID SECRET",
        "api.example.com",
        "The AWS Authorization header needs service:… (such as service:execute-api): the host does not name an AWS service.",
      ],
      [
        "AWS AKID region:x service:s3",
        "h",
        "The AWS Authorization header is AWS {{accessKeyId}} {{secretAccessKey}}, then optionally token:… region:… service:… (or AWS app).",
      ],
      [
        "AWS app service:s3",
        "h",
        "AWS app signs with the AWS connection open in the S3 explorer, and none is open. Open one there, or write the keys as variables: AWS {{accessKeyId}} {{secretAccessKey}}.",
      ],
    ];
    for (const [value, host, sentence] of cases) expect(() => parseAwsAuthorization(value, host, null), value).toThrow(sentence);
    expect(parseAwsAuthorization("AWS app service:s3", "h", { accessKeyId: "K", secretAccessKey: "S" })).toMatchObject({
      app: true,
      accessKeyId: "K",
      sessionToken: "",
    });
  });
});

describe("sign-in tokens", () => {
  it("keeps a token for its life less a margin, and fetches anew when the sign-in changes", async () => {
    let now = 1_000_000;
    const asked: string[] = [];
    const post = async (r: { body: string }) => {
      asked.push(r.body);
      return { status: 200, body: JSON.stringify({ access_token: `tok-${asked.length}`, expires_in: 60 }) };
    };
    const signIn = { id: "cache-test", tokenUrl: "https://login.example/t", clientId: "a", clientSecret: "s", credentialsIn: "body" };
    const same = (v: string) => v;
    expect(await signInToken(signIn, same, post, () => now)).toBe("tok-1");
    now += 29_000;
    expect(await signInToken(signIn, same, post, () => now)).toBe("tok-1");
    now += 2_000; // 60 s life, taken anew 30 s early
    expect(await signInToken(signIn, same, post, () => now)).toBe("tok-2");
    expect(await signInToken({ ...signIn, clientSecret: "changed" }, same, post, () => now)).toBe("tok-3");
    await expect(
      signInToken(
        signIn,
        same,
        async () => ({ status: 401, body: "nope" }),
        () => now + 1e9,
      ),
    ).rejects.toThrow('The OAuth sign-in "cache-test" failed: the token URL answered 401.');
  });

  it("finds a proxy's password to mask", () => {
    expect(proxyPassword("http://user:p%40ss@proxy:3128")).toBe("p@ss");
    expect(proxyPassword("http://puser:Pr0xyA@SecretQ9z@127.0.0.1:3128")).toBe("Pr0xyA@SecretQ9z");
    expect(proxyPassword("puser:Pr0xyA@SecretQ9z@127.0.0.1:3128")).toBe("Pr0xyA@SecretQ9z");
    expect(proxyPassword("http://user@proxy:3128")).toBeNull();
    expect(proxyPassword("http://proxy:3128")).toBeNull();
  });
});
