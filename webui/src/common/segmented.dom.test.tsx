// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "./domTesting";
import { Segmented, type SegmentOption, type SegmentValue } from "./segmented";

const dom = rootPerTest();
const radios = () => [...dom.host.querySelectorAll<HTMLButtonElement>("[role=radio]")];

describe("Segmented", () => {
  // Values reach the caller as they were given: a number stays a number and
  // off stays false, never the text of a key.
  it.each<{ name: string; options: SegmentOption<SegmentValue>[]; value: SegmentValue; pick: number; picked: SegmentValue }>([
    {
      name: "words",
      options: [
        { value: "light", label: "Light" },
        { value: "dark", label: "Dark" },
      ],
      value: "light",
      pick: 1,
      picked: "dark",
    },
    {
      name: "numbers",
      options: [
        { value: 1000, label: "1k" },
        { value: 2000, label: "2k" },
      ],
      value: 2000,
      pick: 0,
      picked: 1000,
    },
    {
      name: "on/off",
      options: [
        { value: true, label: "On" },
        { value: false, label: "Off" },
      ],
      value: true,
      pick: 1,
      picked: false,
    },
  ])("checks the current value and hands on the picked one: $name", ({ options, value, pick, picked }) => {
    const onChange = vi.fn();
    act(() => dom.root.render(<Segmented label="Choice" value={value} options={options} onChange={onChange} />));
    expect(radios().map((r) => r.getAttribute("aria-checked"))).toEqual(options.map((o) => String(o.value === value)));
    act(() => radios()[pick]!.click());
    expect(onChange).toHaveBeenCalledWith(picked);
    expect(typeof onChange.mock.calls[0]![0]).toBe(typeof picked);
  });

  it("shows a label with an icon, and keeps every button still while disabled", () => {
    const onChange = vi.fn();
    const options = [
      {
        value: "a",
        label: (
          <>
            <svg data-icon="" /> Ay
          </>
        ),
      },
      { value: "b", label: "Bee" },
    ];
    act(() => dom.root.render(<Segmented label="Choice" value="a" options={options} onChange={onChange} disabled />));
    expect(radios()[0]!.querySelector("svg[data-icon]")).not.toBeNull();
    expect(radios()[0]!.textContent).toBe(" Ay");
    expect(radios().every((r) => r.disabled)).toBe(true);
    act(() => radios()[1]!.click());
    expect(onChange).not.toHaveBeenCalled();
  });
});
