import { describe, expect, it } from "vitest";
import { highlightShell } from "./shellHighlight";

const kinds = (command: string) =>
  highlightShell(command)
    .filter((p) => p.kind !== "blank")
    .map((p) => `${p.kind}:${p.text}`);

describe("highlightShell", () => {
  it("marks the tool, its subcommand, flags, placeholders and operators", () => {
    expect(kinds("kubectl logs <pod> -n <namespace> -f --since=15m | grep err")).toEqual([
      "command:kubectl",
      "subcommand:logs",
      "placeholder:<pod>",
      "flag:-n",
      "placeholder:<namespace>",
      "flag:-f",
      "flag:--since=",
      "word:15m",
      "operator:|",
      "first:grep",
      "word:err",
    ]);
  });

  it("takes two subcommands after fennowick and one after k or a path to kubectl", () => {
    expect(kinds("fennowick secret get x")).toEqual(["command:fennowick", "subcommand:secret", "subcommand:get", "word:x"]);
    expect(kinds("/usr/local/bin/kubectl.exe get pods; k top pods")).toEqual([
      "command:/usr/local/bin/kubectl.exe",
      "subcommand:get",
      "word:pods",
      "operator:;",
      "command:k",
      "subcommand:top",
      "word:pods",
    ]);
  });

  it("colours quoted strings, unterminated ones too, with kubectl and templates marked inside", () => {
    expect(kinds(`xargs -I % sh -c 'kubectl rollout restart {{x}}'`)).toEqual([
      "first:xargs",
      "flag:-I",
      "word:%",
      "word:sh",
      "flag:-c",
      "string:'",
      "emphasis:kubectl",
      "string: rollout restart ",
      "template:{{x}}",
      "string:'",
    ]);
    expect(kinds(`echo "open`)).toEqual(["first:echo", `string:"open`]);
  });

  it("puts back the exact text", () => {
    const command = `kubectl get pods -o jsonpath='{range .items[*]}{"\\n"}{end}' \\\n  | sort && echo <node>/x`;
    expect(
      highlightShell(command)
        .map((p) => p.text)
        .join(""),
    ).toBe(command);
  });
});
