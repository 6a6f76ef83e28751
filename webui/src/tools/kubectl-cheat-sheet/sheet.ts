// The kubectl cheat sheet: commands by task, with the user's names filled in.
import { DNS_LABEL, DNS_SUBDOMAIN } from "../kubernetes/patterns";
import { shellQuote, wrapCommand } from "../kubernetes/shellWords";

export interface SheetItem {
  command: string;
  description: string;
  danger?: boolean;
}

export interface SheetSection {
  title: string;
  note: string;
  items: SheetItem[];
}

export type FillKey = "ns" | "pod" | "deploy" | "svc" | "container" | "node" | "context";
export type Fills = Partial<Record<FillKey, string>>;

export interface FillIn {
  key: FillKey;
  blank: string;
  placeholder: string;
  /** What a usable value looks like, for the input's tooltip when it is not one. */
  rule: string;
  valid: (value: string) => boolean;
}

const label = (v: string) => v.length <= 63 && DNS_LABEL.test(v);
const subdomain = (v: string) => v.length <= 253 && DNS_SUBDOMAIN.test(v);

export const FILL_INS: readonly FillIn[] = [
  { key: "ns", blank: "<namespace>", placeholder: "namespace", rule: "lowercase letters, digits and '-', at most 63", valid: label },
  { key: "pod", blank: "<pod>", placeholder: "pod", rule: "lowercase letters, digits, '-' and '.'", valid: subdomain },
  { key: "deploy", blank: "<deployment>", placeholder: "deployment", rule: "lowercase letters, digits, '-' and '.'", valid: subdomain },
  { key: "svc", blank: "<service>", placeholder: "service", rule: "lowercase letters, digits and '-', at most 63", valid: label },
  { key: "container", blank: "<container>", placeholder: "container", rule: "lowercase letters, digits and '-', at most 63", valid: label },
  { key: "node", blank: "<node>", placeholder: "node", rule: "lowercase letters, digits, '-' and '.'", valid: subdomain },
  {
    key: "context",
    blank: "<context>",
    placeholder: "context",
    rule: "letters, digits and . _ / : = @ % + , -",
    valid: (v) => /^[A-Za-z0-9._/:=@%+,-]+$/.test(v),
  },
];

export const INGRESS_HOST = "shop.example.com";
export const QUICK_REFERENCE_URL = "https://kubernetes.io/docs/reference/kubectl/quick-reference/";

export const SECTIONS: readonly SheetSection[] = [
  {
    title: "Context and namespace",
    note: "Which cluster and namespace kubectl talks to",
    items: [
      { command: "kubectl config get-contexts", description: "List contexts; * marks the current one" },
      { command: "kubectl config current-context", description: "The current context" },
      { command: "kubectl config use-context {context}", description: "Switch to another cluster" },
      { command: "kubectl config set-context --current --namespace={ns}", description: "Make a namespace the default for the current context" },
      { command: "kubectl config view --minify", description: "The current context's settings (cluster, user, namespace)" },
      { command: "kubectl auth whoami", description: "Who the cluster thinks you are" },
      { command: "kubectl auth can-i create deployments -n {ns}", description: "Whether you may do something (add --list for everything)" },
    ],
  },
  {
    title: "Find and look",
    note: "What is running and what state it is in",
    items: [
      { command: "kubectl get pods -n {ns} -o wide", description: "Pods with their node and IP" },
      { command: "kubectl get all -n {ns}", description: "The common workload objects in a namespace" },
      { command: "kubectl get pods -A --field-selector=status.phase!=Running", description: "Pods not running, in every namespace" },
      { command: "kubectl get pods -n {ns} -l app={deploy} --show-labels", description: "Pods by label, with their labels" },
      { command: "kubectl get pods -n {ns} -w", description: "Watch pods change" },
      { command: "kubectl describe pod {pod} -n {ns}", description: "Details, conditions and recent events" },
      { command: "kubectl events -n {ns} --types=Warning", description: "Recent warnings in the namespace" },
      { command: "kubectl events -n {ns} --for pod/{pod}", description: "Events of one object" },
      { command: "kubectl get deployment {deploy} -n {ns} -o yaml", description: "The object as stored" },
      { command: "kubectl explain deployment.spec.strategy", description: "What a field means (works for any path)" },
      { command: "kubectl api-resources", description: "Every resource type and its short name" },
    ],
  },
  {
    title: "Debug a pod",
    note: "Logs, a shell, the network",
    items: [
      { command: "kubectl logs {pod} -n {ns} -f", description: "Follow the logs" },
      { command: "kubectl logs {pod} -n {ns} -c {container} --previous", description: "Logs of the container's last crash" },
      { command: "kubectl logs {pod} -n {ns} --all-containers --since=15m", description: "All containers, last 15 minutes" },
      { command: "kubectl logs -n {ns} -l app={deploy} --prefix --tail=100", description: "Every pod with a label, prefixed with its name" },
      { command: "kubectl exec -it {pod} -n {ns} -c {container} -- sh", description: "A shell in a running container" },
      {
        command: "kubectl debug -it {pod} -n {ns} --image=busybox:1.36 --target={container}",
        description: "A debug container beside a container that has no shell",
      },
      {
        command: "kubectl run debug-$RANDOM -n {ns} --rm -it --restart=Never --image=busybox:1.36 -- sh",
        description: "A throwaway pod to test from inside the cluster",
      },
      { command: "kubectl port-forward pod/{pod} -n {ns} 8080:80", description: "localhost:8080 to the pod's port 80" },
      { command: "kubectl port-forward svc/{svc} -n {ns} 8080:80", description: "localhost:8080 to the Service's port 80" },
      { command: "kubectl cp {ns}/{pod}:/tmp/file ./file -c {container}", description: "Copy a file out of a pod (swap the arguments to copy in)" },
      { command: "kubectl top pod {pod} -n {ns} --containers", description: "CPU and memory per container (needs metrics-server)" },
      {
        command: "kubectl get pod {pod} -n {ns} -o jsonpath='{.status.containerStatuses[*].lastState}'",
        description: "Why a container last stopped (OOMKilled, Error…)",
      },
    ],
  },
  {
    title: "Deploy and roll out",
    note: "Apply changes and follow them",
    items: [
      { command: "kubectl diff -f app.yaml", description: "What apply would change" },
      { command: "kubectl apply --dry-run=server -f app.yaml", description: "Let the API server check it; nothing is saved" },
      { command: "kubectl apply -f app.yaml", description: "Create or update from a file (or -f dir/, -k for kustomize)", danger: true },
      { command: "kubectl rollout status deployment/{deploy} -n {ns}", description: "Wait for a rollout to finish" },
      { command: "kubectl set image deployment/{deploy} -n {ns} {container}=registry/image:tag", description: "Roll out a new image", danger: true },
      { command: "kubectl rollout restart deployment/{deploy} -n {ns}", description: "Restart every pod, one at a time", danger: true },
      { command: "kubectl rollout history deployment/{deploy} -n {ns}", description: "Revisions (add --revision=N for one)" },
      { command: "kubectl rollout undo deployment/{deploy} -n {ns}", description: "Back to the previous revision (--to-revision=N)", danger: true },
      { command: "kubectl scale deployment/{deploy} -n {ns} --replicas=3", description: "Change the replica count", danger: true },
      {
        command: "kubectl autoscale deployment/{deploy} -n {ns} --min=2 --max=10 --cpu-percent=70",
        description: "Add a HorizontalPodAutoscaler",
        danger: true,
      },
      { command: "kubectl wait deployment/{deploy} -n {ns} --for=condition=Available --timeout=120s", description: "Block until it is available (in scripts)" },
    ],
  },
  {
    title: "Generate YAML",
    note: "A starting manifest without writing it by hand",
    items: [
      { command: "kubectl create deployment web --image=nginx:1.27 --replicas=2 --port=80 --dry-run=client -o yaml", description: "A Deployment" },
      {
        command: "kubectl expose deployment {deploy} -n {ns} --port=80 --target-port=8080 --dry-run=client -o yaml",
        description: "A Service for an existing Deployment",
      },
      {
        command: "kubectl create configmap app-config --from-literal=LOG_LEVEL=info --from-file=app.properties --dry-run=client -o yaml",
        description: "A ConfigMap from values and files",
      },
      {
        command: "kubectl create secret generic app-secrets --from-literal=DB_PASSWORD=swap-this --dry-run=client -o yaml",
        description: "A Secret (values come out base64)",
      },
      { command: "kubectl create secret tls web-tls --cert=tls.crt --key=tls.key --dry-run=client -o yaml", description: "A TLS Secret" },
      { command: "kubectl create cronjob nightly --image=busybox:1.36 --schedule='0 2 * * *' --dry-run=client -o yaml -- date", description: "A CronJob" },
      { command: "kubectl create job nightly-manual -n {ns} --from=cronjob/nightly", description: "Run a CronJob now", danger: true },
      { command: `kubectl create ingress web --class=nginx --rule='${INGRESS_HOST}/*=web:80' --dry-run=client -o yaml`, description: "An Ingress" },
    ],
  },
  {
    title: "Edit and patch",
    note: "Change a live object in place",
    items: [
      { command: "kubectl edit deployment/{deploy} -n {ns}", description: "Open it in $KUBE_EDITOR (or $EDITOR)", danger: true },
      { command: "kubectl label pod {pod} -n {ns} env=staging --overwrite", description: "Set a label (env- removes it)", danger: true },
      { command: "kubectl annotate deployment {deploy} -n {ns} team=payments --overwrite", description: "Set an annotation", danger: true },
      { command: `kubectl patch deployment {deploy} -n {ns} -p '{"spec":{"replicas":2}}'`, description: "Merge a JSON patch", danger: true },
      {
        command: `kubectl patch deployment {deploy} -n {ns} --type=json -p '[{"op":"remove","path":"/spec/template/spec/containers/0/livenessProbe"}]'`,
        description: "A JSON Patch: remove a field",
        danger: true,
      },
      { command: "kubectl set env deployment/{deploy} -n {ns} LOG_LEVEL=debug", description: "Set an environment variable (rolls out)", danger: true },
      {
        command: "kubectl set resources deployment/{deploy} -n {ns} -c {container} --requests=cpu=100m,memory=128Mi --limits=memory=256Mi",
        description: "Set requests and limits (rolls out)",
        danger: true,
      },
    ],
  },
  {
    title: "Delete and clean up",
    note: "Everything here removes something",
    items: [
      { command: "kubectl delete -f app.yaml", description: "Delete what a file defines", danger: true },
      { command: "kubectl delete pod {pod} -n {ns}", description: "Delete a pod (its Deployment starts a new one)", danger: true },
      { command: "kubectl delete pod {pod} -n {ns} --grace-period=0 --force", description: "Remove a pod stuck in Terminating", danger: true },
      { command: "kubectl delete pods -n {ns} -l app={deploy}", description: "Delete the pods with a label", danger: true },
      { command: "kubectl delete pods -n {ns} --field-selector=status.phase==Succeeded", description: "Remove finished pods", danger: true },
      { command: "kubectl delete pods -A --field-selector=status.phase==Failed", description: "Remove failed pods in every namespace", danger: true },
    ],
  },
  {
    title: "Nodes and cluster",
    note: "Capacity and maintenance",
    items: [
      { command: "kubectl get nodes -o wide", description: "Nodes, versions and addresses" },
      { command: "kubectl top nodes", description: "CPU and memory per node (needs metrics-server)" },
      { command: "kubectl describe node {node}", description: "Capacity, allocated requests, taints, conditions" },
      { command: "kubectl get pods -A --field-selector=spec.nodeName={node} -o wide", description: "Pods on a node" },
      { command: "kubectl cordon {node}", description: "No new pods on the node", danger: true },
      { command: "kubectl drain {node} --ignore-daemonsets --delete-emptydir-data", description: "Move pods off for maintenance", danger: true },
      { command: "kubectl uncordon {node}", description: "Allow pods again", danger: true },
      {
        command: "kubectl taint nodes {node} dedicated=batch:NoSchedule",
        description: "Keep pods without a matching toleration off (add - at the end to remove)",
        danger: true,
      },
      { command: "kubectl cluster-info", description: "Control plane and core service addresses" },
      { command: "kubectl version", description: "Client and server versions" },
    ],
  },
  {
    title: "Output and filters",
    note: "Get exactly the fields you need",
    items: [
      { command: "kubectl get pods -n {ns} -o name", description: "Just pod/<name> lines, for scripts" },
      { command: "kubectl get pods -n {ns} -o custom-columns=NAME:.metadata.name,NODE:.spec.nodeName,PHASE:.status.phase", description: "Your own columns" },
      {
        command: `kubectl get pods -n {ns} -o jsonpath='{range .items[*]}{.metadata.name}{"\\t"}{.status.phase}{"\\n"}{end}'`,
        description: "JSONPath over a list",
      },
      { command: "kubectl get pods -n {ns} --sort-by=.metadata.creationTimestamp", description: "Oldest first" },
      { command: "kubectl get pods -n {ns} --sort-by='.status.containerStatuses[0].restartCount'", description: "By restarts" },
      { command: "kubectl get pods -n {ns} -l 'app in (web,api),tier!=cache'", description: "Label selector with sets and negation" },
      {
        command: `kubectl get deploy -A -o json | jq -r '.items[] | select(.status.availableReplicas != .spec.replicas) | .metadata.namespace + "/" + .metadata.name'`,
        description: "Deployments not fully available (with jq)",
      },
      {
        command: `kubectl get secret app-secrets -n {ns} -o go-template='{{range $k, $v := .data}}{{$k}}={{$v | base64decode}}{{"\\n"}}{{end}}'`,
        description: "A Secret's values, decoded",
      },
    ],
  },
  {
    title: "Many at once (awk, xargs)",
    note: "Pick names by a pattern, then act on each. Run the listing alone first, or print the commands and add | sh",
    items: [
      {
        command: "kubectl get pods -n {ns} --no-headers | awk '/pattern1|pattern2/{print $1}'",
        description: "The pods whose line matches pattern1 or pattern2: check the list before deleting",
      },
      {
        command: "kubectl get pods -n {ns} --no-headers | awk '/pattern1|pattern2/{print $1}' | xargs -r kubectl delete -n {ns} pod",
        description: "Delete the pods matching pattern1 or pattern2 (-r: nothing runs when none match)",
        danger: true,
      },
      {
        command:
          "kubectl get deployments -n {ns} --no-headers | awk '/pattern1/{print $1}' | xargs -I % sh -c 'kubectl rollout restart deployment % -n {ns}; sleep 3'",
        description: "Restart the Deployments matching pattern1, 3 seconds apart",
        danger: true,
      },
      {
        command:
          'kubectl get deployments -n {ns} --no-headers -o custom-columns=NAME:.metadata.name,REPLICAS:.spec.replicas | awk \'{print "kubectl scale deployment -n {ns} " $1 " --replicas=" $2}\'',
        description: "Print a scale command per Deployment with its current replicas: save them before scaling down",
      },
      {
        command: "kubectl get nodes --no-headers | awk '{print \"kubectl cordon \" $1}'",
        description: "Print a cordon command per node (add | sh to run them)",
      },
      {
        command: 'kubectl get pods -A --no-headers | awk \'$4 != "Running" && $4 != "Completed"\'',
        description: "Pods neither Running nor Completed, in every namespace",
      },
      {
        command: 'kubectl get pods -A --no-headers | awk \'$4 == "Evicted" {print "kubectl delete pod -n " $1 " " $2}\'',
        description: "Print a delete command per evicted pod (add | sh to run them)",
      },
      { command: "kubectl get pods -A --no-headers | sort -k5 -nr | head -20", description: "The pods with the most restarts" },
      {
        command: "kubectl get pods -A --no-headers -o custom-columns=NODE:.spec.nodeName | sort | uniq -c | sort -rn",
        description: "How many pods each node runs",
      },
    ],
  },
];

/**
 * A fill-in as it goes into the commands: trimmed, and used only when it is
 * a valid name for its place (so it is a plain shell word wherever it lands,
 * quotes included); otherwise the blank text stays.
 */
export function usableFill(fill: FillIn, fills: Fills): string | null {
  const value = (fills[fill.key] ?? "").trim();
  return value !== "" && fill.valid(value) ? shellQuote(value) : null;
}

export function fillPlaceholders(command: string, fills: Fills): string {
  let out = command;
  for (const fill of FILL_INS) out = out.split(`{${fill.key}}`).join(usableFill(fill, fills) ?? fill.blank);
  return out;
}

export interface ShownSection {
  title: string;
  note: string;
  items: (SheetItem & { shown: string; filled: string })[];
}

export function shownSections(search: string, section: string | null, fills: Fills): ShownSection[] {
  const needle = search.trim().toLowerCase();
  const out: ShownSection[] = [];
  for (const s of SECTIONS) {
    if (section !== null && s.title !== section) continue;
    const items = s.items
      .map((item) => ({ ...item, filled: fillPlaceholders(item.command, fills) }))
      .filter((item) => needle === "" || item.filled.toLowerCase().includes(needle) || item.description.toLowerCase().includes(needle))
      .map((item) => ({ ...item, shown: wrapCommand(item.filled, 72) }));
    if (items.length > 0) out.push({ title: s.title, note: s.note, items });
  }
  return out;
}

export function statusText(sections: ShownSection[], fills: Fills): string {
  const n = sections.reduce((sum, s) => sum + s.items.length, 0);
  const m = sections.length;
  const k = FILL_INS.filter((f) => usableFill(f, fills) !== null).length;
  return `${n} ${n === 1 ? "command" : "commands"} in ${m} ${m === 1 ? "task" : "tasks"}${k > 0 ? ` · ${k} filled in` : ""}`;
}
