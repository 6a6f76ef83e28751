// Name and value patterns of Kubernetes manifests.

/** The protocols a container or Service port may name. */
export const PORT_PROTOCOLS = ["TCP", "UDP", "SCTP"] as const;

export const DNS_LABEL = /^[a-z0-9]([-a-z0-9]*[a-z0-9])?$/;
export const DNS_SUBDOMAIN = /^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$/;
export const LABEL_KEY_NAME = /^([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]$/;
export const LABEL_VALUE = /^(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?$/;
export const DATA_KEY = /^[-._a-zA-Z0-9]+$/;
export const QUANTITY = /^[+-]?(\d+(?:\.\d*)?|\.\d+)([eE][+-]?\d+|m|k|M|G|T|P|E|Ki|Mi|Gi|Ti|Pi|Ei)?$/;
export const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

export function isPort(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 65535;
}

export function isBase64(text: string): boolean {
  return BASE64.test(text.replace(/\s+/g, ""));
}

export function isEnvName(name: string): boolean {
  return name.length > 0 && !name.includes("=");
}

export function isMap(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
