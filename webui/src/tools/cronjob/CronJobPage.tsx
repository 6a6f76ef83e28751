// The CronJob builder: the schedule with its description and next runs, the
// Job settings and the pod each run starts.
import { useMemo } from "react";
import { NumberField, SelectField, TextField } from "../kubernetes/formControls";
import { ChoiceItem, ChoiceMenu } from "../kubernetes/ChoiceMenu";
import { FormSection, MetadataSection } from "../kubernetes/FormSections";
import { ManifestFrame } from "../kubernetes/ManifestFrame";
import type { ManifestModel } from "../kubernetes/useManifestModel";
import { PodSpecEditor } from "../kubernetes/PodSpecEditor";
import { CRONJOB_DEF, SCHEDULE_PRESETS, schedulePreview } from "./cronJob";

function PresetsMenu({ model }: { model: ManifestModel }) {
  return (
    <ChoiceMenu
      label="Presets"
      disabled={model.readOnly}
      className="relative self-end"
      buttonClassName="h-8 rounded-md border border-border px-2 text-xs hover:bg-accent disabled:opacity-40"
      menuClassName="right-0 top-9 w-64"
    >
      {SCHEDULE_PRESETS.map(([label, schedule]) => (
        <ChoiceItem
          key={label}
          onChoose={() => model.set(["spec", "schedule"], schedule)}
          className="flex w-full items-center justify-between rounded px-2 py-1 text-left text-xs hover:bg-accent"
        >
          <span>{label}</span>
          <span className="font-mono text-muted-foreground">{schedule}</span>
        </ChoiceItem>
      ))}
    </ChoiceMenu>
  );
}

function CronJobForm({ model }: { model: ManifestModel }) {
  const schedule = model.get(["spec", "schedule"]);
  const timeZone = model.get(["spec", "timeZone"]);
  const preview = useMemo(() => schedulePreview(schedule, timeZone), [schedule, timeZone]);
  const zoneNote =
    typeof timeZone === "string" && timeZone !== "" ? `(${timeZone})` : "(this computer's time; the cluster runs it in the controller's zone, usually UTC)";
  const retries = model.get(["spec", "jobTemplate", "spec", "backoffLimit"]);
  const J = ["spec", "jobTemplate", "spec"];
  return (
    <>
      <MetadataSection title="CronJob" />
      <FormSection title="Schedule" path={["spec", "schedule"]} summary={preview?.description ?? (typeof schedule === "string" ? schedule : "")}>
        <div className="flex gap-2">
          <div className="flex-1">
            <TextField
              path={["spec", "schedule"]}
              label="Cron schedule"
              required
              placeholder="0 2 * * *"
              hint="minute hour day-of-month month day-of-week, or @hourly, @daily, @weekly, @monthly"
            />
          </div>
          <PresetsMenu model={model} />
        </div>
        {preview && (
          <div data-testid="schedule-preview" className="flex flex-col gap-0.5 text-xs">
            <span>{preview.description}</span>
            {preview.next.length > 0 && (
              <span className="text-muted-foreground">
                Next: {preview.next.join(" · ")} {zoneNote}
              </span>
            )}
          </div>
        )}
        <div className="grid grid-cols-2 gap-2">
          <TextField
            path={["spec", "timeZone"]}
            label="Time zone"
            placeholder="Etc/UTC"
            hint="An IANA zone, e.g. Europe/Berlin. Empty: the kube-controller-manager's zone"
          />
          <SelectField
            path={["spec", "concurrencyPolicy"]}
            label="If still running"
            options={[
              ["Allow", "Allow (run both)"],
              ["Forbid", "Forbid (skip new)"],
              ["Replace", "Replace (stop old)"],
            ]}
            empty="Default (Allow)"
          />
          <SelectField
            path={["spec", "suspend"]}
            label="Suspended"
            options={[
              ["true", "true"],
              ["false", "false"],
            ]}
            empty="Default (false)"
          />
          <NumberField
            path={["spec", "startingDeadlineSeconds"]}
            label="Start deadline (s)"
            hint="A run that can't start within this long after its time is skipped"
          />
          <NumberField path={["spec", "successfulJobsHistoryLimit"]} label="Keep succeeded" placeholder="3" />
          <NumberField path={["spec", "failedJobsHistoryLimit"]} label="Keep failed" placeholder="1" />
        </div>
      </FormSection>
      <FormSection title="Job" path={[...J, "backoffLimit"]} defaultOpen={false} summary={`retries ${typeof retries === "number" ? retries : 6}`}>
        <div className="grid grid-cols-2 gap-2">
          <NumberField path={[...J, "backoffLimit"]} label="Retries" placeholder="6" hint="Failed pods before the Job is marked failed" />
          <NumberField path={[...J, "activeDeadlineSeconds"]} label="Time limit (s)" hint="The Job is stopped after this long, whatever its retries" />
          <NumberField path={[...J, "ttlSecondsAfterFinished"]} label="Delete after (s)" hint="Finished Jobs (and their pods) are deleted after this long" />
          <NumberField path={[...J, "completions"]} label="Completions" placeholder="1" min={1} />
          <NumberField path={[...J, "parallelism"]} label="Parallelism" placeholder="1" />
        </div>
      </FormSection>
      <PodSpecEditor path={[...J, "template", "spec"]} kind="CronJob" />
    </>
  );
}

export default function CronJobPage() {
  return <ManifestFrame def={CRONJOB_DEF} form={(model) => <CronJobForm model={model} />} />;
}
