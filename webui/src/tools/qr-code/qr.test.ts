import QRCode from "qrcode";
import { describe, expect, it } from "vitest";
import { classifyQrText, isSensitiveQrText, readAtWidths, scanWidths, type Pixels } from "../shared/qr/qrImageReader";
import { DEFAULT_OPTIONS, renderSvg, wifiPayload, type WifiForm } from "../shared/qr/qrRender";
import { contrastWarning, defaultQrFileName, noteBlock, statusText } from "./qr";

/** Draws a code's modules at `scale` pixels each, with a quiet zone of `margin` modules. */
function drawCode(text: string, scale: number, { margin = 2, invert = false } = {}): { width: number; render: (width: number) => Pixels } {
  const { modules } = QRCode.create(text, { errorCorrectionLevel: "M" });
  const n = modules.size + 2 * margin;
  const own = n * scale;
  return {
    width: own,
    // Nearest-neighbour scaling to any width, as a canvas would draw it.
    render: (width) => {
      const data = new Uint8ClampedArray(width * width * 4);
      for (let y = 0; y < width; y++)
        for (let x = 0; x < width; x++) {
          const mx = Math.floor((x * n) / width) - margin;
          const my = Math.floor((y * n) / width) - margin;
          const dark = mx >= 0 && my >= 0 && mx < modules.size && my < modules.size && modules.get(my, mx) === 1;
          const v = dark !== invert ? 0 : 255;
          data.set([v, v, v, 255], (y * width + x) * 4);
        }
      return { data, width, height: width };
    },
  };
}

const wifi = (over: Partial<WifiForm>): WifiForm => ({ ssid: "Home", security: "WPA", password: "pw", hidden: false, ...over });

describe("Wi-Fi payload", () => {
  it.each([
    [wifi({ ssid: "Bar;Grill", password: "a:b" }), "WIFI:T:WPA;S:Bar\\;Grill;P:a\\:b;;"],
    [wifi({ ssid: "Bar;Grill", password: "a:b", hidden: true }), "WIFI:T:WPA;S:Bar\\;Grill;P:a\\:b;H:true;;"],
    [wifi({ security: "nopass", password: "typed" }), "WIFI:T:nopass;S:Home;;"],
    [wifi({ ssid: 'q"\\,x' }), 'WIFI:T:WPA;S:q\\"\\\\\\,x;P:pw;;'],
    [wifi({ ssid: "" }), ""],
  ])("%o", (form, payload) => expect(wifiPayload(form)).toBe(payload));

  it("says why Wi-Fi is not kept", () => {
    expect(statusText("", "wifi")).toBe("Wi-Fi is not kept in History: it holds a password");
    expect(statusText("abc", "text")).toBe("3 characters encoded");
    expect(statusText("a", "text")).toBe("1 character encoded");
  });
});

describe("contrast warning", () => {
  it.each([
    ["#777777", "#888888", "Low contrast: some phones may not read it."],
    ["#ffffff", "#000000", "Light on dark: many scanners can't read an inverted code."],
    ["#000000", "#ffffff", null],
    ["nonsense", "#ffffff", null],
  ])("%s on %s", (dark, light, warning) => expect(contrastWarning(dark, light)).toBe(warning));
});

describe("note block and file name", () => {
  it("lists only the options that differ from the defaults", () => {
    expect(noteBlock("hi", DEFAULT_OPTIONS)).toBe("```qr\nhi\n```\n");
    expect(noteBlock("hi", { ...DEFAULT_OPTIONS, dark: "#000000", light: "#FFFFFF", level: "H", margin: 4 })).toBe("```qr level=H margin=4\nhi\n```\n");
    expect(noteBlock("hi", { ...DEFAULT_OPTIONS, dark: "#0f172a" })).toBe("```qr fg=#0f172a\nhi\n```\n");
  });

  it("names files by local time", () => {
    expect(defaultQrFileName("png", new Date(2026, 0, 2, 3, 4, 5))).toBe("qr-code-20260102-030405.png");
  });
});

describe("reading codes", () => {
  it("tries its own width first and no width twice", () => {
    expect(scanWidths(320)).toEqual([320, 1000, 1600, 600, 2400]);
    expect(scanWidths(1000)).toEqual([1000, 1600, 600, 2400]);
  });

  it.each([
    ["text", "Hello, QR — ünïcode"],
    ["link", "https://fennowick.app/docs?x=1"],
    ["Wi-Fi", wifiPayload(wifi({ ssid: "Bar;Grill", password: "a:b" }))],
  ])("makes and reads back %s", (_kind, text) => {
    const code = drawCode(text, 4);
    expect(readAtWidths(code.width, code.render)).toBe(text);
  });

  it("reads white modules on black through the inverted attempt", () => {
    const code = drawCode("inverted", 4, { invert: true });
    expect(readAtWidths(code.width, code.render)).toBe("inverted");
  });

  it("finds a code that only reads when enlarged", () => {
    const code = drawCode("small", 4);
    const tried: number[] = [];
    // The image's own size is too small for the decoder: only larger widths read.
    const text = readAtWidths(60, (width) => {
      tried.push(width);
      return width === 60 ? { data: new Uint8ClampedArray(60 * 60 * 4).fill(255), width: 60, height: 60 } : code.render(width);
    });
    expect(text).toBe("small");
    expect(tried.slice(0, 2)).toEqual([60, 1000]);
  });

  it("renders SVG with the colours and answers nothing for a blank image", async () => {
    const svg = await renderSvg("x", { ...DEFAULT_OPTIONS, dark: "#0f172a" });
    expect(svg).toContain("#0f172a");
    const blank = { data: new Uint8ClampedArray(100 * 100 * 4).fill(255), width: 100, height: 100 };
    expect(readAtWidths(100, () => blank)).toBeNull();
  });
});

describe("classifying a decoded text", () => {
  it("reads an otpauth label and prefers the issuer parameter", () => {
    expect(classifyQrText(" otpauth://totp/Acme%20Co:ada%40example.com?secret=AB&issuer=Acme ")).toEqual({
      kind: "otpauth",
      text: "otpauth://totp/Acme%20Co:ada%40example.com?secret=AB&issuer=Acme",
      issuer: "Acme",
      account: "ada@example.com",
    });
    expect(classifyQrText("OTPAUTH://totp/solo")).toMatchObject({ issuer: "", account: "solo" });
  });

  it("unescapes Wi-Fi fields; later fields win; a missing type is nopass", () => {
    expect(classifyQrText("WIFI:S:Bar\\;Grill;P:x;H:true;S:Later\\:1;;")).toEqual({
      kind: "wifi",
      text: "WIFI:S:Bar\\;Grill;P:x;H:true;S:Later\\:1;;",
      ssid: "Later:1",
      security: "nopass",
      hidden: true,
      hasPassword: true,
    });
  });

  it("tells links from text and keeps text untrimmed", () => {
    expect(classifyQrText("HTTPS://example.com/a")).toEqual({ kind: "url", text: "HTTPS://example.com/a" });
    expect(classifyQrText(" https://a b ")).toEqual({ kind: "text", text: " https://a b " });
  });

  it("treats 2FA links and Wi-Fi with a password as sensitive", () => {
    expect(isSensitiveQrText("otpauth://totp/x?secret=AB")).toBe(true);
    expect(isSensitiveQrText("WIFI:T:WPA;S:a;P:secret;;")).toBe(true);
    expect(isSensitiveQrText("WIFI:T:nopass;S:a;;")).toBe(false);
    expect(isSensitiveQrText("https://example.com")).toBe(false);
  });
});
