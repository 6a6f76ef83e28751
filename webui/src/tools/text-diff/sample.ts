// The sample of the text diff: a small JSON object and an edited copy.
const source = {
  name: "fennowick-demo",
  version: "1.4.0",
  private: true,
  settings: { theme: "light", retries: 3, timeoutMs: 5000 },
  tags: ["tools", "diff", "json"],
};

const target = {
  name: "fennowick-demo",
  version: "1.5.0",
  private: false,
  settings: { theme: "dark", retries: 5, timeoutMs: 5000 },
  tags: ["tools", "diff", "json", "compare"],
  homepage: "https://example.com/demo",
};

export const DIFF_SAMPLE = { source: JSON.stringify(source, null, 2), target: JSON.stringify(target, null, 2) };
