import { describe, expect, it } from "vitest";
import { formatJsonText } from "../shared/json/jsonFormat";
import { handleFormatRequest } from "./formatRequest";
import { JSON_SAMPLES } from "./samples";

describe("the formatter's samples", () => {
  it.each(JSON_SAMPLES.filter((s) => s.name !== "Broken JSON").map((s) => [s.name, s] as const))("%s formats in its dialect", (_name, sample) => {
    const r = formatJsonText(sample.content, sample.dialect, "2", sample.dialect === "jsonc", false);
    expect(r.ok).toBe(true);
    if (r.ok && sample.dialect === "jsonc") expect(r.formatted).toMatch(/\/\/|\/\*/);
  });

  it("Broken JSON fails and Autocorrect repairs it", () => {
    const broken = JSON_SAMPLES.find((s) => s.name === "Broken JSON")!;
    expect(formatJsonText(broken.content, "json", "2", false, false).ok).toBe(false);
    const reply = handleFormatRequest({ id: 1, input: broken.content, format: "json", indentSize: "2", autocorrect: true });
    expect(reply).toMatchObject({ ok: true, corrected: { problems: expect.any(Number) as number } });
    if (reply?.ok) expect(JSON.parse(reply.formatted)).toMatchObject({ name: "billing-api", port: 8080, enabled: true, owner: null });
  });
});
