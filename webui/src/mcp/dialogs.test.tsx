// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { rootPerTest } from "../common/domTesting";
import { ApprovalDialog, GrantsList, PasswordDialog } from "./dialogs";
import type { ApprovalRequest } from "./types";

const dom = rootPerTest();

const render = (node: React.ReactNode) => act(() => dom.root.render(node));
const button = (name: string) => {
  const found = [...dom.host.querySelectorAll("button")].find((b) => b.textContent === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
};
const click = (el: HTMLElement) => act(() => el.click());
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

const approval = (over: Partial<ApprovalRequest> = {}): ApprovalRequest => ({
  id: `${Date.now() - 30_000}-convert_file-0`,
  tool: "convert_file",
  summary: "Write out.csv\n\nFrom: in.parquet\nSQL: select 1\nmore text",
  offers: [
    { key: "convert_file", choice: "Auto-approve convert_file", label: "AI clients write files", wide: false },
    { key: "tools:*", choice: "Auto-approve ALL tools", label: "AI clients use any tool that asks first", wide: true },
  ],
  ...over,
});

describe("approval dialog", () => {
  it("shows the question, the facts and the countdown, and answers through an offer's durations", () => {
    const onAnswer = vi.fn();
    render(<ApprovalDialog approval={approval()} waiting={2} onAnswer={onAnswer} />);
    expect(dom.host.textContent).toContain("Allow an AI client to write a file?");
    expect(dom.host.textContent).toContain("Over MCP, with the convert_file tool.");
    expect(dom.host.textContent).toMatch(/Declines in 1:(30|29) · 2 more waiting/);
    expect([...dom.host.querySelectorAll("dt")].map((d) => d.textContent)).toEqual(["From", "SQL"]);
    expect(dom.host.textContent).toContain("more text");
    click(button("Auto-approve convert_file"));
    expect(dom.host.textContent).toContain("AI clients write files without asking, until the time you pick or Fennowick quits.");
    click(button("For 1 hour"));
    expect(onAnswer).toHaveBeenLastCalledWith(true, 3600, "convert_file");
    click(button("Auto-approve convert_file")); // closes its menu
    click(button("Auto-approve ALL tools"));
    click(button("No time limit (until Fennowick quits)"));
    expect(onAnswer).toHaveBeenLastCalledWith(true, 2592000, "tools:*");
    click(button("Allow only once"));
    expect(onAnswer).toHaveBeenLastCalledWith(true);
    escape();
    expect(onAnswer).toHaveBeenLastCalledWith(false);
  });

  it("says why it asks every time when there are no offers", () => {
    render(
      <ApprovalDialog
        approval={approval({ tool: "terminal_get", offers: [], summary: "A command wants these secrets printed." })}
        waiting={0}
        onAnswer={() => undefined}
      />,
    );
    expect(dom.host.textContent).toContain("Allow a program in your terminal to print a secret?");
    expect(dom.host.textContent).toContain("Asked every time, because this reveals or changes a secret.");
    expect(dom.host.textContent).toContain("Through fennowick secret.");
  });
});

describe("password dialog", () => {
  it("answers the typed text, and null when cancelled", () => {
    const onAnswer = vi.fn();
    render(
      <PasswordDialog
        prompt={{ id: "1-x-pw", tool: "decode_keystore", kind: "pkcs12", summary: "store.p12", error: "Wrong password, try again (1 of 3)." }}
        waiting={1}
        onAnswer={onAnswer}
      />,
    );
    expect(dom.host.textContent).toContain("An AI client wants to open a keystore");
    expect(dom.host.textContent).toContain("Wrong password, try again (1 of 3).");
    expect(dom.host.textContent).toContain("1 more waiting.");
    expect(button("Decode").disabled).toBe(true);
    const input = dom.host.querySelector("input")!;
    expect(input.getAttribute("aria-invalid")).toBe("true");
    act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "pw");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    click(button("Decode"));
    expect(onAnswer).toHaveBeenLastCalledWith("pw");
    escape();
    expect(onAnswer).toHaveBeenLastCalledWith(null);
  });
});

describe("grants list", () => {
  it("shows each grant's subject, text and time, and ends it", () => {
    const onEnd = vi.fn();
    render(
      <GrantsList
        grants={[
          { key: "tools:*", label: "AI clients use any tool", secondsLeft: 2591000, session: true, subject: "ALL tools", short: "" },
          { key: "convert_file", label: "AI clients write files", secondsLeft: 61, session: false, subject: "convert_file", short: "write" },
        ]}
        onEnd={onEnd}
      />,
    );
    const rows = [...dom.host.querySelectorAll("li")].map((li) => li.textContent);
    expect(rows).toEqual(["ALL toolsAI clients use any tooluntil Fennowick quitsEnd", "convert_filewrite2 min leftEnd"]);
    click(dom.host.querySelectorAll("li button")[1] as HTMLElement);
    expect(onEnd).toHaveBeenCalledWith("convert_file");
  });
});
