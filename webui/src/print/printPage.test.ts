import { describe, expect, it, vi } from "vitest";
import { closeWindow, readPrintData, savePdf } from "./printPage";

describe("readPrintData", () => {
  it("takes the note from the window global, or shows a stand-in", () => {
    expect(readPrintData({ title: "<b>Plan</b> & co", html: "<h1>x</h1>" })).toEqual({
      title: "<b>Plan</b> & co",
      html: "<h1>x</h1>",
    });
    for (const missing of [undefined, null, "text", { title: "T" }, { title: 1, html: "" }]) {
      expect(readPrintData(missing)).toEqual({ title: "Note", html: "<p>Nothing to print.</p>" });
    }
  });
});

describe("savePdf", () => {
  it("reports the saved path, nothing for a cancelled dialog, and the back end's sentence", async () => {
    const cases: [() => Promise<unknown>, { text: string; error: boolean }][] = [
      [() => Promise.resolve("/home/u/Plan.pdf"), { text: "Saved to /home/u/Plan.pdf", error: false }],
      [() => Promise.resolve(null), { text: "", error: false }],
      [() => Promise.resolve(""), { text: "", error: false }],
      [() => Promise.reject("Saving the PDF failed."), { text: "Saving the PDF failed.", error: true }],
      [() => Promise.reject(new Error("gone")), { text: "gone", error: true }],
    ];
    for (const [answer, shown] of cases) {
      const invoke = vi.fn(answer);
      expect(await savePdf(invoke, "Plan")).toEqual(shown);
      expect(invoke).toHaveBeenCalledWith("notes_print_save", { title: "Plan" });
    }
  });

  it("needs the app", async () => {
    expect(await savePdf(undefined, "Plan")).toEqual({ text: "Saving needs the app.", error: true });
  });
});

describe("closeWindow", () => {
  it("asks the back end, and closes from the page when it cannot", async () => {
    const closeSelf = vi.fn();
    await closeWindow(() => Promise.resolve(null), closeSelf);
    expect(closeSelf).not.toHaveBeenCalled();
    await closeWindow(() => Promise.reject("Only a print window can close itself this way."), closeSelf);
    expect(closeSelf).toHaveBeenCalledTimes(1);
    await closeWindow(undefined, closeSelf);
    expect(closeSelf).toHaveBeenCalledTimes(2);
  });
});
