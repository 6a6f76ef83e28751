// The CronJob kind: its samples, presets, the schedule preview, its rules
// and its kubectl commands.
import { parseCronExpression } from "../shared/time/cron";
import { registerKindCommands } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { isMap } from "../kubernetes/schema";
import { shellQuote } from "../kubernetes/shellWords";
import { registerKindChecks, requireSpec, valueAt } from "../kubernetes/validate";
import { isKnownZone, localTimeZone, zonedParts } from "../shared/time/timeZones";
import "../kubernetes/podSpec";

const NIGHTLY = `apiVersion: batch/v1
kind: CronJob
metadata:
  name: nightly-report
  namespace: default
spec:
  schedule: "0 2 * * *"
  concurrencyPolicy: Forbid
  successfulJobsHistoryLimit: 3
  failedJobsHistoryLimit: 1
  jobTemplate:
    spec:
      backoffLimit: 2
      template:
        spec:
          restartPolicy: OnFailure
          containers:
            - name: report
              image: busybox:1.36
              command: ["sh", "-c", "date; echo Generating report"]
`;

const CLEANUP = `apiVersion: batch/v1
kind: CronJob
metadata:
  name: cleanup
  namespace: default
spec:
  schedule: "*/5 * * * *"
  timeZone: Etc/UTC
  concurrencyPolicy: Replace
  startingDeadlineSeconds: 120
  jobTemplate:
    spec:
      activeDeadlineSeconds: 240
      ttlSecondsAfterFinished: 600
      template:
        spec:
          restartPolicy: Never
          containers:
            - name: cleanup
              image: bitnami/kubectl:1.33
              command: ["kubectl", "delete", "pods", "--field-selector=status.phase==Succeeded"]
              resources:
                requests:
                  cpu: 50m
                  memory: 64Mi
`;

export const CRONJOB_DEF = withSamples(kindDefinition("CronJob")!, [
  { name: "Nightly job", note: "02:00 every day, no overlapping runs", yaml: NIGHTLY },
  { name: "Every 5 minutes", note: "Time zone, deadline, finished jobs cleaned up", yaml: CLEANUP },
]);

export const SCHEDULE_PRESETS = [
  ["Every 5 minutes", "*/5 * * * *"],
  ["Every hour", "0 * * * *"],
  ["Every day at 02:00", "0 2 * * *"],
  ["Weekdays at 09:00", "0 9 * * 1-5"],
  ["Sundays at 03:00", "0 3 * * 0"],
  ["First of the month", "0 0 1 * *"],
] as const;

const MACROS: Record<string, string> = {
  "@yearly": "0 0 1 1 *",
  "@annually": "0 0 1 1 *",
  "@monthly": "0 0 1 * *",
  "@weekly": "0 0 * * 0",
  "@daily": "0 0 * * *",
  "@midnight": "0 0 * * *",
  "@hourly": "0 * * * *",
};

const FIELD = /^(\*|\?|[0-9A-Za-z]+(-[0-9A-Za-z]+)?)(\/\d+)?(,(\*|[0-9A-Za-z]+(-[0-9A-Za-z]+)?)(\/\d+)?)*$/;

function withoutZone(text: string): string {
  return text.trim().replace(/^(CRON_)?TZ=\S+\s*/, "");
}

export function isCronSchedule(text: string): boolean {
  const bare = withoutZone(text);
  if (bare in MACROS) return true;
  const fields = bare.split(/\s+/);
  return fields.length === 5 && fields.every((f) => FIELD.test(f));
}

export interface SchedulePreview {
  description: string;
  next: string[];
}

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/** A run as "Mon 5 Jan 14:30" in the zone. */
export function formatRun(instant: number, zone: string): string {
  const p = zonedParts(zone, instant);
  return `${DAYS[p.weekday]} ${p.day} ${MONTHS[p.month - 1]} ${String(p.hour).padStart(2, "0")}:${String(p.minute).padStart(2, "0")}`;
}

/** The English description and the next four runs, or null when the schedule is not one. */
export function schedulePreview(schedule: unknown, timeZone: unknown, now = Date.now()): SchedulePreview | null {
  if (typeof schedule !== "string" || !isCronSchedule(schedule)) return null;
  const trimmed = schedule.trim();
  const expression = MACROS[trimmed] ?? withoutZone(trimmed);
  const zone = typeof timeZone === "string" && timeZone !== "" ? timeZone : localTimeZone();
  const known = isKnownZone(zone);
  const parsed = parseCronExpression(expression, { dialect: "unix", allowPlain: true, nextCount: 4, now, timeZone: known ? zone : localTimeZone() });
  if (!parsed) return null;
  return { description: parsed.description, next: known ? parsed.nextInstants.map((iso) => formatRun(Date.parse(iso), zone)) : [] };
}

registerKindChecks("CronJob", {
  rules: (ctx) => {
    const spec = requireSpec(ctx);
    if (!spec) return;
    const { add } = ctx;
    const schedule = spec.schedule;
    if (typeof schedule !== "string" || schedule.trim() === "") add(["spec", "schedule"], "spec.schedule is required");
    else if (!isCronSchedule(schedule))
      add(["spec", "schedule"], `"${schedule}" is not a cron schedule (5 fields: minute hour day month weekday, or @hourly, @daily…)`);
    if (spec.concurrencyPolicy !== undefined && !["Allow", "Forbid", "Replace"].includes(String(spec.concurrencyPolicy))) {
      add(["spec", "concurrencyPolicy"], "concurrencyPolicy is Allow, Forbid or Replace");
    }
    const podPath = ["spec", "jobTemplate", "spec", "template", "spec"];
    const podSpec = valueAt(ctx.value, podPath);
    if (isMap(podSpec)) {
      const policy = podSpec.restartPolicy;
      if (policy !== "OnFailure" && policy !== "Never") {
        add(
          policy === undefined ? podPath : [...podPath, "restartPolicy"],
          "A Job's pods need restartPolicy: OnFailure or Never (the default, Always, is rejected)",
        );
      }
    }
  },
});

registerKindCommands("CronJob", {
  inspect: ({ name, nsFlag }) => [
    {
      label: "Its jobs",
      command: `kubectl get jobs${nsFlag} --sort-by=.metadata.creationTimestamp | grep ${shellQuote(`^${name}-`)}`,
      note: "Jobs are named after the CronJob",
      danger: false,
    },
  ],
  operate: ({ name, reference, nsFlag }) => [
    {
      label: "Run now",
      command: `kubectl create job${nsFlag} --from=${reference} ${shellQuote(`${name}-manual-`)}$(date +%s)`,
      note: "Starts a Job from the template without waiting for the schedule",
      danger: true,
    },
    {
      label: "Logs of the last run",
      command: `kubectl logs${nsFlag} $(kubectl get jobs${nsFlag} --sort-by=.metadata.creationTimestamp -o name | grep ${shellQuote(`/${name}-`)} | tail -1) --all-containers`,
      danger: false,
    },
    { label: "Suspend", command: `kubectl patch ${reference}${nsFlag} -p '{"spec":{"suspend":true}}'`, note: "No new runs until resumed", danger: true },
    { label: "Resume", command: `kubectl patch ${reference}${nsFlag} -p '{"spec":{"suspend":false}}'`, danger: true },
  ],
});
