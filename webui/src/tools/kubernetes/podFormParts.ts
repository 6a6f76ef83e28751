// What the pod-spec editor's forms share: option lists and button and
// input classes.
import { type SelectOption } from "./formControls";

export const TRUE_FALSE: readonly SelectOption[] = [
  ["true", "true"],
  ["false", "false"],
];

export const VOLUME_TYPES = [
  ["emptyDir", "emptyDir", null, null],
  ["configMap", "ConfigMap", "name", "configmap"],
  ["secret", "Secret", "secretName", "secret"],
  ["persistentVolumeClaim", "PVC", "claimName", "claim"],
  ["hostPath", "hostPath", "path", "/var/log"],
] as const;

export const POD_FIELDS = ["metadata.name", "metadata.namespace", "metadata.uid", "spec.nodeName", "spec.serviceAccountName", "status.podIP", "status.hostIP"];

export const list = (v: unknown) => (Array.isArray(v) ? v : []);

export const smallButton = "h-7 rounded-md px-2 text-xs hover:bg-accent disabled:opacity-40";

export const inputClass = "h-8 min-w-0 rounded-md border border-input bg-background px-2 font-mono text-xs";
