// @vitest-environment happy-dom
// The page's input as a user meets it: a literal field whose pasted line
// breaks reach the hex byte for byte.
import { act } from "react";
import { expect, it } from "vitest";
import { rootPerTest, until } from "../../common/domTesting";
import { memoryStoragePerTest } from "../../state/testTiers";
import HexAsciiPage from "./HexAsciiPage";

const dom = rootPerTest();

memoryStoragePerTest();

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
