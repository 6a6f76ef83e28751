// JSON/Toon Converter: JSON to TOON and back, with token counts of each side.
import { useState } from "react";
import { json as jsonLanguage } from "@codemirror/lang-json";
import { countOf } from "../shared/text/plural";
import { opener } from "../../bridge";
import type { ToolPageProps } from "../../common/toolPage";
import { JsonConverterPage, type ConverterDirection, type ConverterExtras } from "../shared/json/JsonConverterPage";
import { Spinner } from "../shared/json/jsonPageParts";
import { toonDecode, toonEncode } from "./toon";
import { tokenComparison, useTokenCount, type TokenCount } from "./useTokenCount";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "json-toon-converter";
const PROJECT_PAGE = "https://github.com/toon-format/toon";
const highlight = jsonLanguage();

const JSON_SAMPLE = `{
  "team": "platform",
  "users": [
    { "id": 1, "name": "Ada", "role": "admin", "active": true },
    { "id": 2, "name": "Linus", "role": "developer", "active": true },
    { "id": 3, "name": "Grace", "role": "reviewer", "active": false }
  ],
  "tags": ["json", "toon", "tokens"]
}`;

const TOON_SAMPLE = `team: platform
users[3]{id,name,role,active}:
  1,Ada,admin,true
  2,Linus,developer,true
  3,Grace,reviewer,false
tags[3]: json,toon,tokens`;

const DIRECTIONS: readonly ConverterDirection[] = [
  {
    mode: "json_to_toon",
    label: "JSON → TOON",
    inputLanguage: "JSON",
    outputLanguage: "TOON",
    convert: (text) => toonEncode(JSON.parse(text)),
    samples: [{ name: "Sample", note: "Load a sample JSON document", content: JSON_SAMPLE }],
    openExtensions: ["json"],
    placeholder: "Paste JSON here",
    save: { name: "json-to-toon", extension: "toon", filterName: "TOON" },
    inputHighlight: highlight,
  },
  {
    mode: "toon_to_json",
    label: "TOON → JSON",
    inputLanguage: "TOON",
    outputLanguage: "JSON",
    convert: (text) => JSON.stringify(toonDecode(text), null, 2),
    samples: [{ name: "Sample", note: "Load a sample TOON document", content: TOON_SAMPLE }],
    openExtensions: ["toon"],
    placeholder: "Paste TOON here",
    save: { name: "toon-to-json", extension: "json", filterName: "JSON" },
    inputHighlight: highlight,
    outputHighlight: highlight,
  },
];

function TokenStatus({ count, onCount }: { count: TokenCount; onCount: () => void }) {
  if (count.state === "counting")
    return (
      <span className="inline-flex items-center gap-1">
        <Spinner /> Counting…
      </span>
    );
  if (count.state === "unknown")
    return (
      <button type="button" title="Count the tokens" onClick={onCount} className="underline">
        Count tokens
      </button>
    );
  return <span title="Counted with GPT-4's tokenizer">{countOf(count.count, "token")}</span>;
}

function ToonInfo() {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <button
        type="button"
        aria-label="About TOON"
        title="About TOON"
        onClick={() => setOpen((o) => !o)}
        className="h-7 rounded-md px-2 text-xs hover:bg-accent"
      >
        <ActionIcon name="info" />
      </button>
      {open && (
        <div role="dialog" aria-label="TOON" className="absolute left-0 top-8 z-30 w-96 rounded-md border border-border bg-background p-3 text-xs shadow-lg">
          <div className="font-semibold">TOON (Token-Oriented Object Notation)</div>
          <p className="my-1">
            A compact, readable data format that uses 30–60% fewer tokens than JSON in LLM prompts, by dropping braces, brackets and repeated keys.
          </p>
          <div className="grid grid-cols-2 gap-2 font-mono text-[0.6875rem]">
            <pre className="rounded bg-muted p-1">{`{"users": [\n  {"id": 1, "name": "Ada"},\n  {"id": 2, "name": "Bob"}\n]}`}</pre>
            <pre className="rounded bg-muted p-1">{`users[2]{id,name}:\n  1,Ada\n  2,Bob`}</pre>
          </div>
          <button type="button" className="mt-2 underline" onClick={() => void opener.openUrl(PROJECT_PAGE).catch(() => undefined)}>
            Learn more on GitHub
          </button>
        </div>
      )}
    </div>
  );
}

export default function JsonToonConverterPage(_props: ToolPageProps) {
  return <JsonConverterPage tool={TOOL} directions={DIRECTIONS} useExtras={useToonExtras} />;
}

function useToonExtras({ input, output }: { input: string; output: string }): ConverterExtras {
  const i = useTokenCount(input);
  const o = useTokenCount(output);
  const comparison = tokenComparison(i.count, o.count);
  return {
    inputSelectorsAfter: <ToonInfo />,
    inputStatus: <TokenStatus count={i.count} onCount={i.countNow} />,
    outputStatus: (
      <>
        {output !== "" && <TokenStatus count={o.count} onCount={o.countNow} />}
        {comparison && <span className={comparison.fewer ? "text-brand-teal-strong" : "text-destructive-strong"}>{comparison.text}</span>}
      </>
    ),
  };
}
