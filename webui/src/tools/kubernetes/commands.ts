// Ready-to-copy kubectl command lines for a manifest. Every word taken from
// the manifest is shell-quoted, and a command that uses a name, namespace,
// container or port is built only when that value passes its pattern.
import { kindDefinition, type KindDefinition } from "./kinds";
import { DNS_LABEL, isMap, isPort } from "./schema";
import { heredoc, shellQuote } from "./shellWords";
import { isValidName, isValidNamespace, valueAt } from "./validate";

export interface KubectlCommand {
  label: string;
  command: string;
  note?: string;
  danger: boolean;
}

export interface CommandGroup {
  title: "Apply" | "Inspect" | "Operate" | "Delete";
  commands: KubectlCommand[];
}

export interface CommandContext {
  def: KindDefinition;
  value: Record<string, unknown>;
  /** The name as text (or "my-<resource>"); null when it is not a valid name. */
  name: string | null;
  quotedName: string | null;
  /** " -n <namespace>" or "". */
  nsFlag: string;
  /** The name is valid and the namespace absent or valid: commands may name the object. */
  usable: boolean;
  /** "<resource word>/<quoted name>", or null without a valid name. */
  reference: string | null;
  resourceWord: string;
  file: string;
  quotedFile: string;
  /** The pod spec's containers (map entries only), for kinds with a pod spec. */
  containers: Record<string, unknown>[];
  /** The first valid containerPort of the containers, if any. */
  port: number | null;
  /** " -c <first container>" when there is more than one container and the first has a valid name. */
  containerFlag: string;
}

export interface KindCommands {
  inspect?: (ctx: CommandContext) => KubectlCommand[];
  operate?: (ctx: CommandContext) => KubectlCommand[];
}

const kindCommands = new Map<string, KindCommands>();

/** A builder adds its kind's own Inspect and Operate commands here. */
export function registerKindCommands(kind: string, commands: KindCommands): void {
  kindCommands.set(kind, commands);
}

export function commandContext(def: KindDefinition, value: Record<string, unknown>): CommandContext {
  const metadata = isMap(value.metadata) ? value.metadata : {};
  const raw = typeof metadata.name === "string" && metadata.name !== "" ? metadata.name : `my-${def.resource}`;
  const name = isValidName(def, raw) ? raw : null;
  const namespace = metadata.namespace;
  const nsGiven = namespace !== undefined && namespace !== null && namespace !== "";
  const nsValid = typeof namespace === "string" && nsGiven && isValidNamespace(namespace);
  const resourceWord = def.qualified ?? def.resource;
  const quotedName = name === null ? null : shellQuote(name);
  const file = `${raw.replace(/[^A-Za-z0-9._-]/g, "-")}.yaml`;

  const podSpec = def.podSpecPath ? valueAt(value, def.podSpecPath) : undefined;
  const containers = isMap(podSpec) && Array.isArray(podSpec.containers) ? podSpec.containers.filter(isMap) : [];
  let port: number | null = null;
  for (const c of containers) {
    if (port !== null) break;
    if (!Array.isArray(c.ports)) continue;
    for (const p of c.ports) {
      if (isMap(p) && isPort(p.containerPort)) {
        port = p.containerPort;
        break;
      }
    }
  }
  const first = containers[0]?.name;
  const containerFlag = containers.length > 1 && typeof first === "string" && DNS_LABEL.test(first) ? ` -c ${shellQuote(first)}` : "";

  return {
    def,
    value,
    name,
    quotedName,
    nsFlag: nsValid ? ` -n ${shellQuote(namespace)}` : "",
    usable: name !== null && (!nsGiven || nsValid),
    reference: quotedName === null ? null : `${resourceWord}/${quotedName}`,
    resourceWord,
    file,
    quotedFile: shellQuote(file),
    containers,
    port,
    containerFlag,
  };
}

/** The four groups of commands for the manifest `value` whose YAML is `text`. */
export function buildKubectlCommands(kind: string, value: unknown, text: string): CommandGroup[] {
  const def = kindDefinition(kind);
  if (!def) return [];
  const ctx = commandContext(def, isMap(value) ? value : {});
  const { quotedName, nsFlag, resourceWord, quotedFile, file } = ctx;
  // A name or namespace that is not valid never goes into a command: the commands that need it are left out.
  const named = ctx.usable;

  const apply: KubectlCommand[] = [
    { label: "Save as a file", command: heredoc(`cat > ${quotedFile}`, text), note: `Writes the YAML to ${file} in the current folder`, danger: false },
    { label: "Apply the YAML", command: heredoc("kubectl apply -f -", text), note: "Creates or updates it from the YAML itself, no file needed", danger: true },
    { label: "Apply the file", command: `kubectl apply -f ${quotedFile}`, danger: true },
    {
      label: "Diff with the cluster",
      command: `kubectl diff -f ${quotedFile}`,
      note: "What apply would change; exit code 1 means there are differences",
      danger: false,
    },
    {
      label: "Check on the server",
      command: `kubectl apply --dry-run=server -f ${quotedFile}`,
      note: "The API server validates it (admission webhooks too); nothing is created",
      danger: false,
    },
  ];

  const own = kindCommands.get(kind);
  const inspect: KubectlCommand[] = [];
  const operate: KubectlCommand[] = [];
  const remove: KubectlCommand[] = [];
  if (named) {
    inspect.push(
      { label: "Get", command: `kubectl get ${resourceWord} ${quotedName}${nsFlag} -o wide`, danger: false },
      { label: "Describe", command: `kubectl describe ${resourceWord} ${quotedName}${nsFlag}`, note: "Details, conditions and recent events", danger: false },
      ...(own?.inspect?.(ctx) ?? []),
      { label: "Events", command: `kubectl events${nsFlag} --for ${ctx.reference}`, danger: false },
      { label: "YAML in the cluster", command: `kubectl get ${resourceWord} ${quotedName}${nsFlag} -o yaml`, danger: false },
    );
    operate.push(...(own?.operate?.(ctx) ?? []));
    remove.push({ label: `Delete the ${kind}`, command: `kubectl delete ${resourceWord} ${quotedName}${nsFlag}`, danger: true });
  }
  remove.push({ label: "Delete what the file defines", command: `kubectl delete -f ${quotedFile}`, danger: true });

  return [
    { title: "Apply", commands: apply },
    { title: "Inspect", commands: inspect },
    { title: "Operate", commands: operate },
    { title: "Delete", commands: remove },
  ];
}
