// The ConfigMap kind: its samples, its rules and its kubectl commands.
import { registerKindCommands, type KubectlCommand } from "../kubernetes/commands";
import { kindDefinition, withSamples } from "../kubernetes/kinds";
import { isMap } from "../kubernetes/schema";
import { shellQuote } from "../kubernetes/shellWords";
import { registerKindChecks } from "../kubernetes/validate";
import { checkDataFields, exportFromClusterCommand } from "../kubernetes/dataChecks";

const SETTINGS = `apiVersion: v1
kind: ConfigMap
metadata:
  name: app-config
  namespace: default
data:
  LOG_LEVEL: info
  FEATURE_FLAGS: "search,export"
`;

const NGINX = `apiVersion: v1
kind: ConfigMap
metadata:
  name: nginx-conf
  namespace: default
data:
  default.conf: |
    server {
      listen 80;
      location / {
        root /usr/share/nginx/html;
        index index.html;
      }
      location /healthz {
        return 200 'ok';
      }
    }
`;

const PROPERTIES = `apiVersion: v1
kind: ConfigMap
metadata:
  name: app-properties
  namespace: default
data:
  application.properties: |
    server.port=8080
    spring.datasource.url=jdbc:postgresql://db:5432/app
  logback.xml: |
    <configuration>
      <appender name="STDOUT" class="ch.qos.logback.core.ConsoleAppender">
        <encoder><pattern>%d %-5level %logger - %msg%n</pattern></encoder>
      </appender>
      <root level="INFO">
        <appender-ref ref="STDOUT" />
      </root>
    </configuration>
`;

export const CONFIGMAP_DEF = withSamples(kindDefinition("ConfigMap")!, [
  { name: "Settings", note: "Key-value pairs for envFrom", yaml: SETTINGS },
  { name: "Config file", note: "An nginx config to mount as a file", yaml: NGINX },
  { name: "Several files", note: "application.properties and logback.xml", yaml: PROPERTIES },
]);

/** A shell variable name for a key: other characters become "_", and a leading digit gets one before it. */
export function variableName(key: string): string {
  const name = key.replace(/[^A-Za-z0-9_]/g, "_");
  return /^[0-9]/.test(name) ? `_${name}` : name;
}

registerKindChecks("ConfigMap", { rules: (ctx) => checkDataFields(ctx, ["data", "binaryData"], "binaryData") });

registerKindCommands("ConfigMap", {
  operate: ({ quotedName, nsFlag, value }) => {
    const data = isMap(value.data) ? Object.entries(value.data).filter((e): e is [string, string] => typeof e[1] === "string") : [];
    const oneLine = data.filter(([, v]) => !v.includes("\n"));
    const multiLine = data.filter(([, v]) => v.includes("\n"));
    const commands: KubectlCommand[] = [];
    if (data.length > 0) {
      const parts = [
        ...oneLine.map(([k, v]) => `--from-literal=${shellQuote(`${k}=${v}`)}`),
        ...multiLine.map(([k]) => `--from-file=${shellQuote(`${k}=./${k}`)}`),
      ];
      commands.push({
        label: "Same with kubectl create",
        command: `kubectl create configmap ${quotedName}${nsFlag} ${parts.join(" ")} --dry-run=client -o yaml`,
        note: multiLine.length > 0 ? "Multi-line values are read from files of the same name" : "Prints the YAML it would create",
        danger: false,
      });
    }
    if (oneLine.length > 0) {
      commands.push({
        label: "Export to your shell",
        command: oneLine.map(([k, v]) => `export ${variableName(k)}=${shellQuote(v)}`).join("\n"),
        note: "The one-line values as shell variables, for running the app locally",
        danger: false,
      });
    }
    commands.push(
      {
        label: "Export from the cluster",
        command: exportFromClusterCommand(`kubectl get configmap ${quotedName}${nsFlag}`, false),
        note: "The ConfigMap in the cluster as shell variables (keys that are not valid variable names are skipped)",
        danger: false,
      },
      { label: "Edit in the cluster", command: `kubectl edit configmap ${quotedName}${nsFlag}`, danger: true },
      {
        label: "Restart a Deployment that uses it",
        command: `kubectl rollout restart deployment/<name>${nsFlag}`,
        note: "Environment from a ConfigMap is only read when a pod starts",
        danger: true,
      },
    );
    return commands;
  },
});
