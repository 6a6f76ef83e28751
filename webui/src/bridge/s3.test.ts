import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { s3Bridge, type Sliceable } from "./s3";
import { FakeTransport } from "./testing";
import { setTransport } from "./transport";

const MiB = 1024 * 1024;
let ipc: FakeTransport;

beforeEach(() => {
  ipc = new FakeTransport();
  setTransport(ipc);
});
afterEach(() => setTransport(null));

function fakeFile(size: number): Sliceable {
  return {
    size,
    slice: (start: number, end: number) => ({
      arrayBuffer: async () => new Uint8Array(Math.max(0, end - start)).fill(7).buffer,
    }),
  };
}

function uploadHandlers(partSize: number, failPart?: number) {
  ipc.handlers["s3_upload_begin"] = () => ({ session: "s1", part_size: partSize });
  ipc.handlers["s3_upload_part"] = (_args, options) => {
    if (Number(options?.headers?.["x-part-number"]) === failPart) throw "The part could not be stored.";
    return null;
  };
  ipc.handlers["s3_upload_finish"] = () => ({ etag: "done" });
}

function partsSent() {
  return ipc.callsOf("s3_upload_part").map((c) => ({
    number: c.options?.headers?.["x-part-number"],
    bytes: (c.args as Uint8Array).byteLength,
  }));
}

describe("S3 bridge binding", () => {
  it("adds conn to a bound call and nothing to an unbound one", async () => {
    await s3Bridge("copy-target").s3ListBuckets();
    await s3Bridge(null).s3ListBuckets();
    await s3Bridge("copy-target").s3ListObjects({ bucket: "b", prefix: "", conn: "other" });
    expect(ipc.calls[0]).toMatchObject({ cmd: "s3_list_buckets", args: { conn: "copy-target" } });
    expect("conn" in (ipc.calls[1].args as object)).toBe(false);
    expect(ipc.calls[2].args).toEqual({ options: { bucket: "b", prefix: "", conn: "other" }, conn: "copy-target" });
  });

  it("keeps a part's headers and adds x-s3-conn when bound", async () => {
    await s3Bridge("copy-target").s3UploadPart("sess", 2, new Uint8Array([1, 2, 3]));
    await s3Bridge(null).s3UploadPart("sess", 3, new Uint8Array([4]));
    expect(ipc.calls[0].options?.headers).toEqual({
      "x-upload-session": "sess",
      "x-part-number": "2",
      "x-s3-conn": "copy-target",
    });
    expect(ipc.calls[1].options?.headers).toEqual({ "x-upload-session": "sess", "x-part-number": "3" });
  });

  it("never binds the copy, the local file list and the job cancel", async () => {
    const bound = s3Bridge("copy-target");
    await bound.s3CopyObjects({ conn: "a" }, { conn: "b" }, "job1");
    await bound.s3LocalFiles("/tmp");
    await bound.s3JobCancel("job1");
    for (const call of ipc.calls) expect("conn" in (call.args as object)).toBe(false);
  });

  it("shapes the calls that are not plain pass-throughs", async () => {
    const s3 = s3Bridge(null);
    await s3.s3RestoreObjectVersion("b", "k", "v1");
    await s3.s3DownloadToPath({ bucket: "b", key: "k", path: "/x" });
    await s3.s3GetObjectBytes({ bucket: "b", key: "k" });
    await s3.s3DownloadFolder("b", "p/", "/d", "job");
    await s3.s3WalkPrefix({ bucket: "b", prefix: "p", query: "q", token: null, step: 10 });
    expect(ipc.calls.map((c) => c.args)).toEqual([
      { options: { bucket: "b", key: "k", version_id: "v1" } },
      { bucket: "b", key: "k", path: "/x", versionId: null, onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/) },
      { bucket: "b", key: "k", versionId: null, maxBytes: null },
      { bucket: "b", prefix: "p/", destDir: "/d", overwrite: false, job: "job", onProgress: expect.stringMatching(/^__CHANNEL__:/) },
      { bucket: "b", prefix: "p", query: "q", token: null, step: 10, maxMatches: null },
    ]);
  });
});

describe("s3UploadFile", () => {
  const target = (size: number) => ({ bucket: "b", key: "k", contentType: "text/plain", file: fakeFile(size) });

  it("sends a 20 MiB file as parts of 8, 8 and 4 MiB, then finishes", async () => {
    uploadHandlers(8 * MiB);
    const progress: [number, number][] = [];
    const answer = await s3Bridge(null).s3UploadFile(target(20 * MiB), (sent, total) => progress.push([sent, total]));
    expect(answer).toEqual({ etag: "done" });
    expect(ipc.callsOf("s3_upload_begin")[0].args).toEqual({
      options: { bucket: "b", key: "k", content_type: "text/plain", headers: null, metadata: null },
    });
    expect(partsSent()).toEqual([
      { number: "1", bytes: 8 * MiB },
      { number: "2", bytes: 8 * MiB },
      { number: "3", bytes: 4 * MiB },
    ]);
    expect(progress).toEqual([
      [8 * MiB, 20 * MiB],
      [16 * MiB, 20 * MiB],
      [20 * MiB, 20 * MiB],
    ]);
    expect(ipc.callsOf("s3_upload_finish")[0].args).toEqual({ options: { session: "s1" } });
    expect(ipc.callsOf("s3_upload_abort")).toHaveLength(0);
  });

  it("aborts the session and fails with the part's sentence when part 2 fails", async () => {
    uploadHandlers(8 * MiB, 2);
    await expect(s3Bridge(null).s3UploadFile(target(20 * MiB))).rejects.toBe("The part could not be stored.");
    expect(partsSent().map((p) => p.number)).toEqual(["1", "2"]);
    expect(ipc.callsOf("s3_upload_abort")[0].args).toEqual({ options: { session: "s1" } });
    expect(ipc.callsOf("s3_upload_finish")).toHaveLength(0);
  });

  it("lets the part in flight finish, then stops with Upload cancelled", async () => {
    uploadHandlers(8 * MiB);
    const controller = new AbortController();
    ipc.handlers["s3_upload_part"] = () => {
      controller.abort();
      return null;
    };
    await expect(s3Bridge(null).s3UploadFile(target(20 * MiB), undefined, controller.signal)).rejects.toBe("Upload cancelled");
    expect(ipc.callsOf("s3_upload_part")).toHaveLength(1);
    expect(ipc.callsOf("s3_upload_abort")).toHaveLength(1);
  });

  it("finishes a one-part file even when cancelled during its only part", async () => {
    uploadHandlers(8 * MiB);
    const controller = new AbortController();
    ipc.handlers["s3_upload_part"] = () => {
      controller.abort();
      return null;
    };
    await s3Bridge(null).s3UploadFile(target(1000), undefined, controller.signal);
    expect(ipc.callsOf("s3_upload_finish")).toHaveLength(1);
  });

  it("sends an empty file as one empty part numbered 1", async () => {
    uploadHandlers(8 * MiB);
    await s3Bridge("copy-target").s3UploadFile(target(0));
    expect(partsSent()).toEqual([{ number: "1", bytes: 0 }]);
    expect(ipc.callsOf("s3_upload_part")[0].options?.headers?.["x-s3-conn"]).toBe("copy-target");
  });
});
