// What the Gateway API builder's forms share: the listener protocols, the
// TLS trust choices and reading a list from the manifest.

export const list = (v: unknown) => (Array.isArray(v) ? v : []);

export const PROTOCOLS = ["HTTP", "HTTPS", "TLS", "TCP", "UDP"] as const;

export const TRUST = [
  { value: "own", label: "Own CA (ConfigMap)", title: "A ConfigMap with ca.crt" },
  { value: "system", label: "Public CAs (System)", title: "The gateway's trust store" },
] as const;
