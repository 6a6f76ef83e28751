import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { fillPlaceholders, SECTIONS, shownSections, statusText } from "./sheet";

const all = () => SECTIONS.flatMap((s) => s.items);

describe("kubectl cheat sheet", () => {
  it("has 89 commands in ten sections, each a command line bash can parse", () => {
    expect(SECTIONS).toHaveLength(10);
    expect(all()).toHaveLength(89);
    for (const item of all()) {
      const filled = fillPlaceholders(item.command, {
        ns: "shop",
        pod: "web-1",
        deploy: "web",
        svc: "web",
        container: "app",
        node: "node-1",
        context: "kind-dev",
      });
      expect(filled).not.toMatch(/\{(ns|pod|deploy|svc|container|node|context)\}/);
      execFileSync("bash", ["-n", "-c", filled]);
    }
  });

  it("shows the blank texts until a name is filled in", () => {
    const follow = shownSections("", null, {})
      .flatMap((s) => s.items)
      .find((i) => i.description === "Follow the logs")!;
    expect(follow.shown).toBe("kubectl logs <pod> -n <namespace> -f");
    const shop = shownSections("", null, { ns: " shop " });
    expect(shop.flatMap((s) => s.items).find((i) => i.description === "Follow the logs")!.shown).toBe("kubectl logs <pod> -n shop -f");
    expect(statusText(shop, { ns: "shop" })).toBe("89 commands in 10 tasks · 1 filled in");
  });

  it("never puts a fill-in that is not a valid name into a command", () => {
    const hostile = { ns: "$(rm -rf ~)", pod: "a'b", deploy: "x; id", svc: "`id`", container: "a b", node: "n\nm", context: "ctx'" };
    for (const item of all()) {
      const filled = fillPlaceholders(item.command, hostile);
      for (const word of Object.values(hostile)) expect(filled).not.toContain(word);
    }
    expect(statusText(shownSections("", null, hostile), hostile)).toBe("89 commands in 10 tasks");
  });

  it("searches the filled commands and the descriptions", () => {
    const cordon = shownSections("cordon", null, {});
    expect(cordon.map((s) => [s.title, s.items.map((i) => i.description)])).toEqual([
      ["Nodes and cluster", ["No new pods on the node", "Allow pods again"]],
      ["Many at once (awk, xargs)", ["Print a cordon command per node (add | sh to run them)"]],
    ]);
    expect(shownSections("checkout", null, { deploy: "checkout" }).flatMap((s) => s.items).length).toBeGreaterThan(5);
    const none = shownSections("zzz", null, {});
    expect(statusText(none, {})).toBe("0 commands in 0 tasks");
    expect(shownSections("", "Generate YAML", {}).map((s) => s.items.length)).toEqual([8]);
  });

  it("breaks the long pipelines before each pipe", () => {
    const jq = shownSections("", null, {})
      .flatMap((s) => s.items)
      .find((i) => i.description === "Deployments not fully available (with jq)")!;
    expect(jq.shown.split("\n")[1]).toMatch(/^ {2}\| jq -r /);
  });
});
