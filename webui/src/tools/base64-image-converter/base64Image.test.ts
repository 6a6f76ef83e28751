import { describe, expect, it } from "vitest";
import {
  PNG_64_DATA_URL,
  SVG_DRAWING,
  dataUrlType,
  decodeImage,
  encodeImage,
  fileToDataUrl,
  guessImageType,
  imageBytes,
  imageExtension,
  sizeText,
  svgDataUrl,
} from "./base64Image";

describe("encoding", () => {
  it.each([
    ["data:image/png;base64,AAAA", "raw", "AAAA"],
    ["data:image/svg+xml;base64,PHN2Zz4=", "raw", "PHN2Zz4="],
    ["  AAAA ", "dataurl", "data:image/png;base64,AAAA"],
    ["data:image/gif;base64,R0lGOD", "dataurl", "data:image/gif;base64,R0lGOD"],
  ] as const)("%j as %s gives %j", (input, format, output) => {
    expect(encodeImage(input, format)).toEqual({ output, size: output.length });
  });
});

describe("decoding", () => {
  it.each([
    ["/9j/4AAQ", "image/jpeg"],
    ["PHN2ZyB4", "image/svg+xml"],
    ["PD94bWwgdmVy", "image/svg+xml"],
    ["R0lGODlh", "image/gif"],
    ["UklGRiQA", "image/webp"],
    ["Qk02AAAA", "image/bmp"],
    ["iVBORw0KGgoAAAA", "image/png"],
    ["AAAA", "image/png"],
  ])("reads raw %j as %s", (raw, type) => {
    expect(guessImageType(raw)).toBe(type);
    expect(decodeImage(raw, "raw").output).toBe(`data:${type};base64,${raw}`);
  });

  it("keeps a data URL and counts its decoded bytes", () => {
    const r = decodeImage(` ${PNG_64_DATA_URL}\n`, "dataurl");
    expect(r.output).toBe(PNG_64_DATA_URL);
    expect(r.size).toBe(251);
    expect(Array.from(r.bytes.subarray(0, 4))).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it.each([
    ["AAAA", "dataurl", "Invalid Data URL format. Expected: data:image/...;base64,..."],
    ["data:image/png;base64,AAAA", "raw", "Raw Base64 expected. Remove the data URL prefix (data:image/...;base64,)"],
    ["data:image/png;base64,@@@", "dataurl", "Invalid Base64 format. Please check your input data."],
    ["A", "raw", "Invalid Base64 format. Please check your input data."],
  ] as const)("refuses %j as %s", (input, format, message) => {
    expect(() => decodeImage(input, format)).toThrow(message);
  });
});

describe("files and sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1_234_567, "1.18 MB"],
    [3 * 1024 ** 3, "3 GB"],
  ])("%i bytes read %s", (n, text) => {
    expect(sizeText(n)).toBe(text);
  });

  it.each([
    ["a.JPG", "image/jpeg"],
    ["b.svg", "image/svg+xml"],
    ["c.webp", "image/webp"],
    ["d.tiff", "image/png"],
    ["noext", "image/png"],
  ])("a file %s becomes a %s data URL", (name, type) => {
    expect(fileToDataUrl(name, new Uint8Array([1, 2, 3]))).toBe(`data:${type};base64,AQID`);
  });

  it.each([
    ["jpeg", "jpg"],
    ["svg+xml", "svg"],
    ["x-icon", "png"],
  ])("saves a %s image as .%s", (type, ext) => {
    expect(imageExtension(type)).toBe(ext);
  });

  it("saves a decoded SVG as the very bytes the Base64 holds", () => {
    const { type, bytes } = imageBytes(svgDataUrl());
    expect(type).toBe("svg+xml");
    expect(new TextDecoder().decode(bytes)).toBe(SVG_DRAWING);
    expect(dataUrlType("data:image/svg+xml;base64,xx")).toBe("svg+xml");
    expect(() => imageBytes("data:text/plain;base64,AAAA")).toThrow("Invalid data URL format");
  });
});
