// The generated table keeps what the checks rely on (after a regeneration
// from newer packages, these rows must still read the same).
import { describe, expect, it } from "vitest";
import { KUBERNETES_SCHEMA_LABEL, OFFLINE_SCHEMA } from "./schema";
import { GATEWAY_KINDS } from "./kinds";

describe("the offline schema table", () => {
  it.each([
    [
      "core.v1.Secret",
      {
        apiVersion: "string",
        data: { map: "base64" },
        immutable: "boolean",
        kind: "string",
        metadata: "#meta.v1.ObjectMeta",
        stringData: { map: "string" },
        type: "string",
      },
    ],
    [
      "core.v1.ConfigMap",
      { apiVersion: "string", binaryData: { map: "base64" }, data: { map: "string" }, immutable: "boolean", kind: "string", metadata: "#meta.v1.ObjectMeta" },
    ],
  ])("%s", (name, fields) => {
    expect(OFFLINE_SCHEMA[name]).toEqual({ fields });
  });

  it("keeps enumerations, required fields, quantities and int-or-string", () => {
    const cron = OFFLINE_SCHEMA["batch.v1.CronJobSpec"] as { fields: Record<string, unknown>; required: string[] };
    expect(cron.fields.concurrencyPolicy).toEqual({ enum: ["Allow", "Forbid", "Replace"] });
    expect(cron.fields.startingDeadlineSeconds).toBe("integer");
    expect([...cron.required].sort()).toEqual(["jobTemplate", "schedule"]);
    const pod = OFFLINE_SCHEMA["core.v1.PodSpec"] as { fields: Record<string, unknown>; required: string[] };
    expect(pod.required).toEqual(["containers"]);
    expect(pod.fields.restartPolicy).toEqual({ enum: ["Always", "Never", "OnFailure"] });
    expect(pod.fields.overhead).toEqual({ map: "quantity" });
    expect(pod.fields.containers).toEqual({ items: "#core.v1.Container" });
    expect((OFFLINE_SCHEMA["core.v1.Container"] as { required: string[] }).required).toEqual(["name"]);
    const service = OFFLINE_SCHEMA["core.v1.ServiceSpec"] as { fields: Record<string, unknown> };
    expect(service.fields.type).toEqual({ enum: ["ClusterIP", "ExternalName", "LoadBalancer", "NodePort"] });
    expect(service.fields.ipFamilies).toEqual({ items: { enum: ["", "IPv4", "IPv6"] } });
    expect(OFFLINE_SCHEMA["core.v1.ServicePort"]).toMatchObject({ fields: { targetPort: "intOrString" }, required: ["port"] });
    expect(OFFLINE_SCHEMA["meta.v1.FieldsV1"]).toBeUndefined();
  });

  it("is labelled with the release its fields come from", () => {
    // The pod's scheduling group first came in 1.36; the alpha scheduling
    // types that later releases reach from a pod are not in the table.
    expect(KUBERNETES_SCHEMA_LABEL).toBe("Kubernetes 1.36");
    expect((OFFLINE_SCHEMA["core.v1.PodSpec"] as { fields: Record<string, unknown> }).fields.schedulingGroup).toBe("#core.v1.PodSchedulingGroup");
    expect(Object.keys(OFFLINE_SCHEMA).filter((name) => name.startsWith("scheduling."))).toEqual([]);
  });

  it("writes each Gateway API kind out inline with a required spec", () => {
    for (const kind of GATEWAY_KINDS) expect(OFFLINE_SCHEMA[`gateway.v1.${kind}`]).toMatchObject({ required: ["spec"] });
    const gateway = OFFLINE_SCHEMA["gateway.v1.Gateway"] as {
      fields: { spec: { fields: { listeners: { items: { fields: Record<string, unknown>; required: string[] } } } } };
    };
    const listener = gateway.fields.spec.fields.listeners.items;
    expect(listener.required).toEqual(["name", "port", "protocol"]);
    expect(listener.fields).toMatchObject({ hostname: "nonEmptyString", name: "nonEmptyString", port: "integer", protocol: "nonEmptyString" });
    expect(listener.fields.tls).toMatchObject({ fields: { mode: { enum: ["Terminate", "Passthrough"] }, options: { map: "string" } } });
  });
});
