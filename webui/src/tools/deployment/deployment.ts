// The Deployment kind: its samples, its rules and its kubectl commands.
import { registerKindCommands, type KubectlCommand } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { isMap } from "../kubernetes/schema";
import { selectorText, shellQuote } from "../kubernetes/shellWords";
import { checkLabels, registerKindChecks, requireSpec, valueAt } from "../kubernetes/validate";
import "../kubernetes/podSpec";

const WEB = `apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  namespace: default
  labels:
    app: web
spec:
  replicas: 2
  selector:
    matchLabels:
      app: web
  template:
    metadata:
      labels:
        app: web
    spec:
      containers:
        - name: web
          image: nginx:1.27
          ports:
            - containerPort: 80
`;

const API = `apiVersion: apps/v1
kind: Deployment
metadata:
  name: api
  namespace: default
  labels:
    app: api
spec:
  replicas: 3
  revisionHistoryLimit: 5
  strategy:
    type: RollingUpdate
    rollingUpdate:
      maxSurge: 1
      maxUnavailable: 0
  selector:
    matchLabels:
      app: api
  template:
    metadata:
      labels:
        app: api
    spec:
      serviceAccountName: api
      securityContext:
        runAsNonRoot: true
        runAsUser: 1000
        runAsGroup: 1000
        fsGroup: 1000
      containers:
        - name: api
          image: registry.example.com/team/api:1.4.2
          imagePullPolicy: IfNotPresent
          ports:
            - name: http
              containerPort: 8080
          env:
            - name: LOG_LEVEL
              value: info
          resources:
            requests:
              cpu: 250m
              memory: 256Mi
            limits:
              cpu: "1"
              memory: 512Mi
          readinessProbe:
            httpGet:
              path: /ready
              port: http
            initialDelaySeconds: 5
            periodSeconds: 10
          livenessProbe:
            httpGet:
              path: /healthz
              port: http
            initialDelaySeconds: 15
            periodSeconds: 20
          securityContext:
            allowPrivilegeEscalation: false
            readOnlyRootFilesystem: true
`;

const CONFIG = `apiVersion: apps/v1
kind: Deployment
metadata:
  name: worker
  namespace: default
  labels:
    app: worker
spec:
  replicas: 1
  selector:
    matchLabels:
      app: worker
  template:
    metadata:
      labels:
        app: worker
    spec:
      containers:
        - name: worker
          image: python:3.13-slim
          command: ["python", "-m", "worker"]
          envFrom:
            - configMapRef:
                name: worker-config
          env:
            - name: DB_PASSWORD
              valueFrom:
                secretKeyRef:
                  name: worker-secrets
                  key: db-password
          volumeMounts:
            - name: config
              mountPath: /etc/worker
              readOnly: true
      volumes:
        - name: config
          configMap:
            name: worker-config
`;

const SIDECAR = `apiVersion: apps/v1
kind: Deployment
metadata:
  name: web-with-logs
  namespace: default
  labels:
    app: web-with-logs
spec:
  replicas: 2
  selector:
    matchLabels:
      app: web-with-logs
  template:
    metadata:
      labels:
        app: web-with-logs
    spec:
      nodeSelector:
        kubernetes.io/os: linux
      tolerations:
        - key: dedicated
          operator: Equal
          value: web
          effect: NoSchedule
      containers:
        - name: web
          image: nginx:1.27
          ports:
            - containerPort: 80
          volumeMounts:
            - name: logs
              mountPath: /var/log/nginx
        - name: log-shipper
          image: busybox:1.36
          command: ["sh", "-c", "tail -F /logs/access.log"]
          volumeMounts:
            - name: logs
              mountPath: /logs
              readOnly: true
      volumes:
        - name: logs
          emptyDir: {}
`;

export const DEPLOYMENT_DEF = withSamples(kindDefinition("Deployment")!, [
  { name: "Web server", note: "nginx, 2 replicas, one port", yaml: WEB },
  { name: "Production API", note: "Rolling update, probes, resources, non-root", yaml: API },
  { name: "ConfigMap and Secret", note: "envFrom, a secret key, a config volume", yaml: CONFIG },
  { name: "Sidecar", note: "Two containers sharing a volume, node selector, toleration", yaml: SIDECAR },
]);

/** The selector labels that are missing from the pod template's labels or differ there. */
export function selectorMismatch(value: unknown): string[] {
  const selector = valueAt(value, ["spec", "selector", "matchLabels"]);
  const labels = valueAt(value, ["spec", "template", "metadata", "labels"]);
  if (!isMap(selector)) return [];
  return Object.entries(selector)
    .filter(([k, v]) => !isMap(labels) || labels[k] !== v)
    .map(([k]) => k);
}

registerKindChecks("Deployment", {
  rules: (ctx) => {
    const spec = requireSpec(ctx);
    if (!spec) return;
    const { add } = ctx;
    if (spec.replicas !== undefined && !(typeof spec.replicas === "number" && Number.isInteger(spec.replicas) && spec.replicas >= 0)) {
      add(["spec", "replicas"], "replicas must be a whole number, 0 or more");
    }
    const selector = valueAt(spec, ["selector", "matchLabels"]);
    const labels = valueAt(spec, ["template", "metadata", "labels"]);
    if (!isMap(selector) || Object.keys(selector).length === 0) add(["spec", "selector"], "spec.selector.matchLabels is required");
    else {
      for (const [key, v] of Object.entries(selector)) {
        if (!isMap(labels) || labels[key] !== v) {
          add(
            ["spec", "selector", "matchLabels", key],
            `The selector ${key}=${String(v)} does not match the pod template's labels, so the Deployment would own no pods`,
          );
        }
      }
    }
    checkLabels(labels, ["spec", "template", "metadata", "labels"], add);
    const policy = valueAt(spec, ["template", "spec", "restartPolicy"]);
    if (policy !== undefined && policy !== "Always") add(["spec", "template", "spec", "restartPolicy"], "A Deployment's pods must use restartPolicy: Always");
    const strategy = isMap(spec.strategy) ? spec.strategy : {};
    if (strategy.type !== undefined && strategy.type !== "RollingUpdate" && strategy.type !== "Recreate")
      add(["spec", "strategy", "type"], "strategy.type is RollingUpdate or Recreate");
    if (strategy.type === "Recreate" && strategy.rollingUpdate !== undefined)
      add(["spec", "strategy", "rollingUpdate"], "rollingUpdate may not be set with the Recreate strategy");
  },
});

registerKindCommands("Deployment", {
  inspect: ({ value, nsFlag }) => {
    const sel = selectorText(
      isMap(valueAt(value, ["spec", "selector", "matchLabels"])) ? (valueAt(value, ["spec", "selector", "matchLabels"]) as Record<string, unknown>) : null,
    );
    return sel === ""
      ? []
      : [{ label: "Its pods", command: `kubectl get pods${nsFlag} -l ${shellQuote(sel)} -o wide`, note: `Pods with ${sel}`, danger: false }];
  },
  operate: ({ value, nsFlag, reference, containerFlag, port, containers }) => {
    const matchLabels = valueAt(value, ["spec", "selector", "matchLabels"]);
    const sel = selectorText(isMap(matchLabels) ? matchLabels : null);
    const ref = `${reference}${nsFlag}`;
    const replicas = valueAt(value, ["spec", "replicas"]);
    const first = containers[0];
    const commands: KubectlCommand[] = [
      { label: "Rollout status", command: `kubectl rollout status ${ref}`, note: "Waits until the rollout finishes or fails", danger: false },
      sel !== ""
        ? {
            label: "Logs of all pods",
            command: `kubectl logs${nsFlag} -l ${shellQuote(sel)} --all-containers --prefix -f --max-log-requests=10`,
            danger: false,
          }
        : { label: "Logs", command: `kubectl logs ${ref} --all-containers -f`, danger: false },
      { label: "Shell in a pod", command: `kubectl exec -it ${ref}${containerFlag} -- sh`, note: "Picks one of its pods", danger: false },
    ];
    if (port !== null)
      commands.push({
        label: "Port-forward",
        command: `kubectl port-forward ${ref} 8080:${port}`,
        note: `localhost:8080 to port ${port} of one pod`,
        danger: false,
      });
    commands.push({
      label: "Scale",
      command: `kubectl scale ${ref} --replicas=${typeof replicas === "number" && Number.isInteger(replicas) && replicas >= 0 ? replicas : 1}`,
      danger: true,
    });
    if (first && typeof first.name === "string" && first.name !== "") {
      const image = typeof first.image === "string" ? first.image : "";
      commands.push({
        label: "Set image",
        command: `kubectl set image ${ref} ${shellQuote(first.name)}=${shellQuote(image)}`,
        note: "Starts a rollout to the new image",
        danger: true,
      });
    }
    commands.push(
      { label: "Restart", command: `kubectl rollout restart ${ref}`, note: "Rolling restart, e.g. after a ConfigMap change", danger: true },
      { label: "Rollout history", command: `kubectl rollout history ${ref}`, danger: false },
      { label: "Undo the last rollout", command: `kubectl rollout undo ${ref}`, danger: true },
    );
    return commands;
  },
});
