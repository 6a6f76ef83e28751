// @vitest-environment happy-dom
// The page's input as a user meets it: a literal field whose pasted line
// breaks reach the hex byte for byte.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { rootPerTest, until } from "../../common/domTesting";
import { PersistentStorage, replacePersistentStorage } from "../../state/persistentStorage";
import { MemoryLarge, MemorySmall } from "../../state/testTiers";
import { valueCache } from "../../state/usePersistentState";
import HexAsciiPage from "./HexAsciiPage";

const dom = rootPerTest();

beforeEach(() => {
  replacePersistentStorage(new PersistentStorage(() => new MemorySmall(), new MemoryLarge()));
  valueCache.clear();
  vi.spyOn(console, "debug").mockImplementation(() => undefined);
});
afterEach(() => replacePersistentStorage(null));

const row = (label: string) => dom.host.querySelector(`[data-row="${label}"] [data-value]`)?.textContent;

it("takes the input literally: no spelling help, and a pasted CR LF or lone CR kept", async () => {
  await act(async () => dom.root.render(<HexAsciiPage tool="hex-ascii" />));
  await until(() => expect(row("Spaced")).toBeTruthy());
  const field = dom.host.querySelector<HTMLTextAreaElement>('textarea[aria-label="Input"]')!;
  expect(["spellcheck", "autocorrect", "autocapitalize"].map((a) => field.getAttribute(a))).toEqual(["false", "off", "off"]);
  field.setSelectionRange(0, field.value.length);
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", { value: { getData: () => "a\r\nb\rc" } });
  act(() => void field.dispatchEvent(event));
  await until(() => expect(row("Spaced")).toBe("61 0d 0a 62 0d 63"));
});
