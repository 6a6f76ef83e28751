// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { localAssetUrl, withoutMirror } from "./assetPath";

describe("drawing assets stay local", () => {
  it("answers the public mirror from our own files", () => {
    expect(localAssetUrl("https://esm.sh/@excalidraw/excalidraw@0.18.1/dist/prod/fonts/Virgil/Virgil-Regular.woff2")).toBe(
      "/fonts/Virgil/Virgil-Regular.woff2",
    );
    expect(localAssetUrl("/fonts/a.woff2")).toBe("/fonts/a.woff2");
  });

  it("drops the mirror from font sources", () => {
    expect(
      withoutMirror(
        'url(http://127.0.0.1:1/fonts/V.woff2) format("woff2"), url(https://esm.sh/@excalidraw/excalidraw@0.18.1/dist/prod/fonts/V.woff2) format("woff2")',
      ),
    ).toBe('url(http://127.0.0.1:1/fonts/V.woff2) format("woff2")');
  });
});
