// @vitest-environment happy-dom
// The page's editors as a user meets them: long Base64 lines wrap in both,
// and only the input can be edited.
import { act } from "react";
import { expect, it } from "vitest";
import { editorIn, rootPerTest, until } from "../../common/domTesting";
import { memoryStoragePerTest } from "../../state/testTiers";
import Base64ImageConverterPage from "./Base64ImageConverterPage";

const dom = rootPerTest();

memoryStoragePerTest();

const editor = (label: string) => editorIn(dom.host, label);

const click = (selector: string, text: string) => act(() => [...dom.host.querySelectorAll<HTMLElement>(selector)].find((b) => b.textContent === text)!.click());

it("wraps long lines in both editors and lets only the input be edited", async () => {
  await act(async () => dom.root.render(<Base64ImageConverterPage tool="base64-image-converter" />));
  await until(() => editor("Input"));
  expect([editor("Input").lineWrapping, editor("Input").state.readOnly]).toEqual([true, false]);
  click("button", "Image → Base64");
  for (const tab of dom.host.querySelectorAll<HTMLElement>('[role="tab"]')) if (tab.textContent === "Base64") act(() => tab.click());
  await until(() => editor("Output"));
  expect([editor("Output").lineWrapping, editor("Output").state.readOnly]).toEqual([true, true]);
});
