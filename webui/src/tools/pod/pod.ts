// The Pod kind: its samples and its kubectl commands (the pod-spec rules are all it needs).
import { registerKindCommands, type KubectlCommand } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import "../kubernetes/podSpec";

const WEB = `apiVersion: v1
kind: Pod
metadata:
  name: web
  namespace: default
  labels:
    app: web
spec:
  containers:
    - name: web
      image: nginx:1.27
      ports:
        - containerPort: 80
`;

const DEBUG = `apiVersion: v1
kind: Pod
metadata:
  name: debug
  namespace: default
spec:
  restartPolicy: Never
  containers:
    - name: debug
      image: busybox:1.36
      command: ["sleep", "3600"]
      resources:
        requests:
          cpu: 50m
          memory: 32Mi
        limits:
          cpu: 200m
          memory: 64Mi
`;

const INIT = `apiVersion: v1
kind: Pod
metadata:
  name: web-init
  namespace: default
  labels:
    app: web-init
spec:
  initContainers:
    - name: fetch
      image: busybox:1.36
      command: ["sh", "-c", "echo '<h1>Written by the init container</h1>' > /work/index.html"]
      volumeMounts:
        - name: html
          mountPath: /work
  containers:
    - name: web
      image: nginx:1.27
      ports:
        - containerPort: 80
      volumeMounts:
        - name: html
          mountPath: /usr/share/nginx/html
  volumes:
    - name: html
      emptyDir: {}
`;

const CONFIG = `apiVersion: v1
kind: Pod
metadata:
  name: app
  namespace: default
spec:
  securityContext:
    runAsNonRoot: true
    runAsUser: 1000
  containers:
    - name: app
      image: registry.example.com/team/app:2.0.0
      envFrom:
        - configMapRef:
            name: app-config
        - secretRef:
            name: app-secrets
      volumeMounts:
        - name: tls
          mountPath: /etc/tls
          readOnly: true
  volumes:
    - name: tls
      secret:
        secretName: app-tls
`;

export const POD_DEF = withSamples(kindDefinition("Pod")!, [
  { name: "Web server", note: "nginx with one port", yaml: WEB },
  { name: "Debug pod", note: "busybox sleeping, for kubectl exec", yaml: DEBUG },
  { name: "Init container", note: "Writes a page into a shared emptyDir", yaml: INIT },
  { name: "ConfigMap and Secret", note: "envFrom both, a TLS secret volume", yaml: CONFIG },
]);

registerKindCommands("Pod", {
  operate: ({ quotedName, nsFlag, containerFlag, port }) => {
    const at = `${quotedName}${nsFlag}${containerFlag}`;
    const commands: KubectlCommand[] = [
      { label: "Logs", command: `kubectl logs ${at} -f`, danger: false },
      { label: "Logs of the last crash", command: `kubectl logs ${at} --previous`, danger: false },
      { label: "Shell", command: `kubectl exec -it ${at} -- sh`, danger: false },
    ];
    if (port !== null)
      commands.push({
        label: "Port-forward",
        command: `kubectl port-forward pod/${quotedName}${nsFlag} 8080:${port}`,
        note: `localhost:8080 to port ${port}`,
        danger: false,
      });
    commands.push(
      { label: "Copy a file out", command: `kubectl cp${nsFlag} ${quotedName}:/tmp/file ./file${containerFlag}`, danger: false },
      { label: "CPU and memory", command: `kubectl top pod ${quotedName}${nsFlag} --containers`, note: "Needs metrics-server", danger: false },
      { label: "Wait until ready", command: `kubectl wait --for=condition=Ready pod/${quotedName}${nsFlag} --timeout=120s`, danger: false },
    );
    return commands;
  },
});
