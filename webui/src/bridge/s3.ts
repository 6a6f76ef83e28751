import { Channel } from "./channel";
import { invoke, isRawBody } from "./invoke";
import type { InvokeArgs, InvokeOptions } from "./transport";

/** A blob that can be cut into parts (a File, a Blob). */
export interface Sliceable {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export interface UploadTarget {
  bucket: string;
  key: string;
  contentType?: string | null;
  headers?: Record<string, string> | null;
  metadata?: Record<string, string> | null;
  file: Sliceable;
}

export interface UploadSession {
  session: string;
  part_size: number;
}

type Options = Record<string, unknown>;
type Progress<T = unknown> = ((event: T) => void) | undefined;

/**
 * Adds the connection to a call: as the header "x-s3-conn" for raw bytes,
 * else as the argument `conn` (replacing one that is there). Without a
 * connection the call goes out unchanged and the back end uses "default".
 */
export function bindConnection(conn: string | null | undefined, args: InvokeArgs, options?: InvokeOptions): [InvokeArgs, InvokeOptions | undefined] {
  if (!conn) return [args, options];
  if (isRawBody(args)) return [args, { ...options, headers: { ...(options?.headers ?? {}), "x-s3-conn": conn } }];
  return [{ ...args, conn }, options];
}

function progressChannel<T>(onProgress: Progress<T>): Channel<T> {
  const channel = new Channel<T>();
  if (onProgress) channel.onmessage = onProgress;
  return channel;
}

/**
 * The S3 operations bound to one connection (null: none, the back end's
 * "default"). Each operation calls the command of the same name in snake
 * case; the copy, local-file listing and job cancel are never bound, as
 * their arguments carry their own connections.
 */
export function s3Bridge(conn: string | null) {
  const call = <T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions) => {
    const [boundArgs, boundOptions] = bindConnection(conn, args, options);
    return invoke<T>(cmd, boundArgs, boundOptions);
  };
  const withOptions =
    (cmd: string) =>
    <T = unknown>(options: Options) =>
      call<T>(cmd, { options });

  const bridge = {
    s3BucketVersioning: <T = unknown>(bucket: string) => call<T>("s3_bucket_versioning", { options: { bucket } }),
    s3ListObjectVersions: <T = unknown>(bucket: string, key: string) => call<T>("s3_list_object_versions", { options: { bucket, key } }),
    s3RestoreObjectVersion: <T = unknown>(bucket: string, key: string, versionId: string) =>
      call<T>("s3_restore_object_version", { options: { bucket, key, version_id: versionId } }),
    s3DeleteObjectVersion: <T = unknown>(bucket: string, key: string, versionId: string) =>
      call<T>("s3_delete_object_version", { options: { bucket, key, version_id: versionId } }),
    s3Connect: <T = unknown>(credentials: Options) => call<T>("s3_connect", { credentials }),
    s3Disconnect: () => call<null>("s3_disconnect"),
    s3IsConnected: () => call<boolean>("s3_is_connected"),
    s3ListBuckets: <T = unknown>() => call<T>("s3_list_buckets"),
    s3ListObjects: withOptions("s3_list_objects"),
    s3UploadBegin: (options: Options) => call<UploadSession>("s3_upload_begin", { options }),
    s3UploadPart: <T = unknown>(session: string, number: number, bytes: ArrayBuffer | Uint8Array | number[]) =>
      call<T>("s3_upload_part", bytes, { headers: { "x-upload-session": session, "x-part-number": String(number) } }),
    s3UploadFinish: <T = unknown>(session: string) => call<T>("s3_upload_finish", { options: { session } }),
    s3UploadAbort: <T = unknown>(session: string) => call<T>("s3_upload_abort", { options: { session } }),
    s3UploadFile: <T = unknown>(target: UploadTarget, onProgress?: (sent: number, total: number) => void, signal?: AbortSignal): Promise<T> =>
      uploadFile<T>(bridge, target, onProgress, signal),
    s3DownloadToPath: <T = unknown, E = unknown>(
      args: { bucket: string; key: string; path: string; versionId?: string | null },
      onProgress?: (event: E) => void,
    ) =>
      call<T>("s3_download_to_path", {
        bucket: args.bucket,
        key: args.key,
        path: args.path,
        versionId: args.versionId ?? null,
        onProgress: progressChannel(onProgress),
      }),
    s3GetObjectBytes: <T = unknown>(args: { bucket: string; key: string; versionId?: string | null; maxBytes?: number | null }) =>
      call<T>("s3_get_object_bytes", {
        bucket: args.bucket,
        key: args.key,
        versionId: args.versionId ?? null,
        maxBytes: args.maxBytes ?? null,
      }),
    s3BucketRegion: <T = unknown>(bucket: string) => call<T>("s3_bucket_region", { bucket }),
    s3DeleteObject: withOptions("s3_delete_object"),
    s3DeleteObjects: withOptions("s3_delete_objects"),
    s3ExistingKeys: withOptions("s3_existing_keys"),
    s3CreateFolder: withOptions("s3_create_folder"),
    s3MoveObject: withOptions("s3_move_object"),
    s3CopyObject: withOptions("s3_copy_object"),
    s3DeleteFolder: withOptions("s3_delete_folder"),
    s3GetPresignedUrl: withOptions("s3_get_presigned_url"),
    s3ListZipEntries: withOptions("s3_list_zip_entries"),
    s3List7zEntries: withOptions("s3_list_7z_entries"),
    s3ListTarEntries: withOptions("s3_list_tar_entries"),
    s3ProbeGzip: withOptions("s3_probe_gzip"),
    s3CreateBucket: <T = unknown>(bucket: string) => call<T>("s3_create_bucket", { bucket }),
    s3DeleteBucket: <T = unknown>(bucket: string, emptyFirst: boolean) => call<T>("s3_delete_bucket", { bucket, emptyFirst }),
    s3DownloadFolder: <T = unknown, E = unknown>(
      bucket: string,
      prefix: string,
      destDir: string,
      job: string,
      onProgress?: (event: E) => void,
      overwrite?: boolean,
    ) =>
      call<T>("s3_download_folder", {
        bucket,
        prefix,
        destDir,
        overwrite: overwrite ?? false,
        job,
        onProgress: progressChannel(onProgress),
      }),
    s3CopyObjects: <T = unknown, E = unknown>(source: Options, target: Options, job: string, onProgress?: (event: E) => void) =>
      invoke<T>("s3_copy_objects", { source, target, job, onProgress: progressChannel(onProgress) }),
    s3JobCancel: <T = unknown>(job: string) => invoke<T>("s3_job_cancel", { job }),
    s3DownloadZip: <T = unknown, E = unknown>(bucket: string, prefix: string, zipPath: string, job: string, onProgress?: (event: E) => void) =>
      call<T>("s3_download_zip", { bucket, prefix, zipPath, job, onProgress: progressChannel(onProgress) }),
    s3UploadPath: <T = unknown, E = unknown>(
      args: {
        bucket: string;
        key: string;
        path: string;
        contentType?: string | null;
        headers?: Record<string, string> | null;
        metadata?: Record<string, string> | null;
      },
      job: string,
      onProgress?: (event: E) => void,
    ) =>
      call<T>("s3_upload_path", {
        bucket: args.bucket,
        key: args.key,
        path: args.path,
        contentType: args.contentType ?? null,
        headers: args.headers ?? null,
        metadata: args.metadata ?? null,
        job,
        onProgress: progressChannel(onProgress),
      }),
    s3PendingUploads: <T = unknown>() => call<T>("s3_pending_uploads"),
    s3DiscardUpload: <T = unknown>(id: string) => call<T>("s3_discard_upload", { id }),
    s3LocalFiles: <T = unknown>(dir: string) => invoke<T>("s3_local_files", { dir }),
    s3WalkPrefix: <T = unknown>(args: Options) => call<T>("s3_walk_prefix", { ...args, maxMatches: args.maxMatches ?? null }),
    s3ObjectDetails: <T = unknown>(bucket: string, key: string) => call<T>("s3_object_details", { bucket, key }),
    s3UpdateObjectMetadata: <T = unknown>(bucket: string, key: string, headers: Record<string, string>, metadata: Record<string, string>) =>
      call<T>("s3_update_object_metadata", { bucket, key, headers, metadata }),
    s3PutObjectTags: <T = unknown>(bucket: string, key: string, tags: Record<string, string> | [string, string][]) =>
      call<T>("s3_put_object_tags", { bucket, key, tags }),
    s3BucketLifecycle: <T = unknown>(bucket: string) => call<T>("s3_bucket_lifecycle", { bucket }),
    s3PrefixHiddenStorage: <T = unknown>(bucket: string, prefix: string) => call<T>("s3_prefix_hidden_storage", { bucket, prefix }),
    s3ZipEntry: <T = unknown>(args: { bucket: string; key: string; entry: string; password?: string | null; maxBytes?: number | null }) =>
      call<T>("s3_zip_entry", {
        bucket: args.bucket,
        key: args.key,
        entry: args.entry,
        password: args.password ?? null,
        maxBytes: args.maxBytes ?? null,
      }),
    s3GunzipObject: <T = unknown>(bucket: string, key: string, maxBytes?: number | null) =>
      call<T>("s3_gunzip_object", { bucket, key, maxBytes: maxBytes ?? null }),
  };
  return bridge;
}

export type S3Bridge = ReturnType<typeof s3Bridge>;

/**
 * Uploads a file in parts, one in flight at a time, numbered 1, 2, 3, … in
 * file order (a file of 0 bytes is one empty part). The abort signal is
 * looked at before each part. When a part or the finish fails, the session
 * is aborted and the upload fails with that failure.
 */
async function uploadFile<T>(
  bridge: Pick<S3Bridge, "s3UploadBegin" | "s3UploadPart" | "s3UploadFinish" | "s3UploadAbort">,
  target: UploadTarget,
  onProgress?: (sent: number, total: number) => void,
  signal?: AbortSignal,
): Promise<T> {
  const { session, part_size: partSize } = await bridge.s3UploadBegin({
    bucket: target.bucket,
    key: target.key,
    content_type: target.contentType ?? null,
    headers: target.headers ?? null,
    metadata: target.metadata ?? null,
  });
  const size = target.file.size;
  try {
    if (!(partSize > 0)) throw "The upload session has no part size.";
    let offset = 0;
    let part = 1;
    do {
      if (signal?.aborted) throw "Upload cancelled";
      const end = Math.min(offset + partSize, size);
      const bytes = new Uint8Array(await target.file.slice(offset, end).arrayBuffer());
      await bridge.s3UploadPart(session, part, bytes);
      offset = end;
      part += 1;
      onProgress?.(offset, size);
    } while (offset < size);
    return await bridge.s3UploadFinish<T>(session);
  } catch (failure) {
    await bridge.s3UploadAbort(session).catch(() => {});
    throw failure;
  }
}
