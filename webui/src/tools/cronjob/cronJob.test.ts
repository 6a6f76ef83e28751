import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { parse } from "yaml";
import { buildKubectlCommands } from "../kubernetes/commands";
import { validateManifest } from "../kubernetes/validate";
import { CRONJOB_DEF, isCronSchedule, schedulePreview } from "./cronJob";

const NOW = Date.parse("2026-01-15T12:00:00Z"); // a Thursday
const messages = (yaml: string) => validateManifest("CronJob", parse(yaml)).map((p) => [p.path.join("."), p.message]);
const find = (value: unknown, label: string) =>
  buildKubectlCommands("CronJob", value, "")
    .flatMap((g) => g.commands)
    .find((c) => c.label === label)?.command;
const withSchedule = (schedule: string) => CRONJOB_DEF.template.replace('"0 2 * * *"', JSON.stringify(schedule));

describe("CronJob schedules", () => {
  it.each([
    ["@daily", true],
    ["TZ=Europe/Berlin 0 2 * * *", true],
    ["*/5 1-3 * JAN MON-FRI", true],
    ["0 2 * *", false],
    ["@sometimes", false],
    ["0 2 * * * *", false],
  ])("%s → %s", (text, ok) => {
    expect(isCronSchedule(text)).toBe(ok);
  });

  it("previews a macro as its five fields, in the given zone", () => {
    const daily = schedulePreview("@daily", "Asia/Tokyo", NOW)!;
    expect(daily.description).toBe("At 00:00");
    expect(daily.next).toEqual(["Fri 16 Jan 00:00", "Sat 17 Jan 00:00", "Sun 18 Jan 00:00", "Mon 19 Jan 00:00"]);
    expect(schedulePreview("0 2 * *", undefined, NOW)).toBeNull();
  });

  it("describes a schedule of plain numbers only", () => {
    const fixed = schedulePreview("0 3 1 1 0", "Etc/UTC", NOW)!;
    expect(fixed.description).toBe("At 03:00, on day 1 of the month, and on Sunday, only in January");
    expect(fixed.next[0]).toBe("Sun 18 Jan 03:00");
  });
});

describe("CronJob checks", () => {
  it.each(CRONJOB_DEF.samples.map((s) => [s.name, s.yaml]))("%s passes the checks", (_, yaml) => {
    expect(validateManifest("CronJob", parse(yaml))).toEqual([]);
  });
  it("reports a bad schedule, a bad policy and a missing restart policy on the pod spec", () => {
    expect(messages(withSchedule("0 2 * *"))).toContainEqual([
      "spec.schedule",
      `"0 2 * *" is not a cron schedule (5 fields: minute hour day month weekday, or @hourly, @daily…)`,
    ]);
    expect(messages(CRONJOB_DEF.template.replace("Forbid", "Sometimes"))).toContainEqual([
      "spec.concurrencyPolicy",
      "concurrencyPolicy is Allow, Forbid or Replace",
    ]);
    expect(messages(CRONJOB_DEF.template.replace("          restartPolicy: OnFailure\n", ""))).toContainEqual([
      "spec.jobTemplate.spec.template.spec",
      "A Job's pods need restartPolicy: OnFailure or Never (the default, Always, is rejected)",
    ]);
  });
  it("takes names up to 52 characters", () => {
    const named = (n: number) => CRONJOB_DEF.template.replace("nightly-report", "a".repeat(n));
    expect(messages(named(52))).toEqual([]);
    expect(messages(named(53)).map(([path]) => path)).toContain("metadata.name");
  });
});

describe("CronJob commands", () => {
  it("names a manual run after the CronJob", () => {
    expect(find(parse(CRONJOB_DEF.template), "Run now")).toBe("kubectl create job -n default --from=cronjob/nightly-report nightly-report-manual-$(date +%s)");
    for (const group of buildKubectlCommands("CronJob", parse(CRONJOB_DEF.template), ""))
      for (const { command } of group.commands) execFileSync("bash", ["-n", "-c", command]);
  });
});
