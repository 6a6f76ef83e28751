// The Base64 Text page: text to standard Base64 and back, with the 10 MB input limit (logic in base64Text.ts).
import { useEffect, useState } from "react";
import { BarButton, ErrorBox, PaneBar, StatusBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { editorInputLimit } from "../../formatters/frame/inputLimit";
import { saveTextFile, type SaveResult } from "../../formatters/frame/saveTextFile";
import { SplitLayout } from "../../formatters/frame/SplitLayout";
import { defaultFileName } from "../../formatters/frame/text";
import { useOpenToolText } from "../../common/openTool";
import type { ToolPageProps } from "../../common/toolPage";
import { chooseTextFile, overInputLimit, TEXT_EXTENSIONS, useRememberedConversion } from "../shared/codec/base64PageParts";
import { CredentialNotice } from "../shared/credential/credentialNotice";
import { Segmented } from "../../common/segmented";
import { useGuardedState } from "../shared/page/useGuardedState";
import { usePersistentState } from "../../state/usePersistentState";
import { SAMPLE_TEXT, conversionKey, convert, encodeText, inputHoldsCredential, outputHoldsCredential, swapDirection, type Direction } from "./base64Text";
import { ActionIcon } from "../../common/ToolIcon";
import { useCopied } from "../../common/useCopied";

const TOOL = "base64-converter";

export default function Base64ConverterPage(_props: ToolPageProps) {
  const [keep, setKeep] = useState(false);
  const [mode, setMode, , modeLoaded] = usePersistentState<Direction>("mode", "encode", TOOL);
  // The text and what it decodes to are checked for credentials before they are stored.
  const [input, setInput, inputLoaded, sensitive] = useGuardedState<string>("input", "", TOOL, (text) => inputHoldsCredential(text, mode), keep);
  const [storedOutput, setStoredOutput, outputLoaded] = useGuardedState<string>("output", "", TOOL, (text) => outputHoldsCredential(text, input, mode), keep);
  const [over, setOver] = useState(false);
  const [saveResult, setSaveResult] = useState<SaveResult | null>(null);
  const [copied, copy] = useCopied();
  const loaded = inputLoaded && outputLoaded && modeLoaded;

  const key = conversionKey(input, mode);
  const blank = key === null;
  const { result, pending, forget } = useRememberedConversion(loaded ? key : null, () => convert(input, mode));
  // The stored output stands until this visit converts something.
  const output = result ? (result.ok ? result.value : "") : blank ? "" : storedOutput;
  const error = result && !result.ok ? result.error : null;
  const settled = loaded && (result !== null || blank);
  useEffect(() => {
    if (settled) setStoredOutput(output);
    // setStoredOutput is a new function each render; output decides.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settled, output]);

  const accept = (text: string) => {
    setOver(false);
    setSaveResult(null);
    setInput(text);
  };
  const takeInput = (text: string) => {
    if (overInputLimit(text)) setOver(true);
    else accept(text);
  };

  useOpenToolText(TOOL, loaded, (text) => {
    setMode("decode");
    takeInput(text.trim());
  });

  const encode = mode === "encode";
  const titles = encode ? ["Text", "Base64"] : ["Base64", "Text"];
  const state = over
    ? null
    : blank
      ? null
      : pending
        ? "Converting…"
        : error
          ? encode
            ? "Can't encode"
            : "Not valid Base64"
          : result
            ? encode
              ? "Encoded"
              : "Decoded"
            : null;

  const inputPane = (
    <>
      <PaneBar
        title={titles[0]}
        right={
          <>
            <BarButton
              icon={<ActionIcon name="sample" />}
              label="Sample"
              title={encode ? "Load sample text" : "Load sample Base64"}
              onClick={() => takeInput(encode ? SAMPLE_TEXT : encodeText(SAMPLE_TEXT))}
            />
            <BarButton
              icon={<ActionIcon name="open" />}
              label="Open"
              title="Open a text file"
              onClick={() => void chooseTextFile(TEXT_EXTENSIONS).then((f) => f && takeInput(f.text))}
            />
            <BarButton
              icon={<ActionIcon name="clear" />}
              label="Clear"
              title="Clear the input"
              disabled={input === ""}
              onClick={() => {
                forget();
                setOver(false);
                setInput("");
                setStoredOutput("");
              }}
            />
          </>
        }
      />
      <PaneBar>
        <Segmented
          label="Direction"
          value={mode}
          options={[
            { value: "encode", label: "Text → Base64", title: "Encode text as Base64" },
            { value: "decode", label: "Base64 → Text", title: "Decode Base64 to text" },
          ]}
          onChange={setMode}
        />
      </PaneBar>
      {sensitive && <CredentialNotice keep={keep} onKeep={setKeep} />}
      <div className="min-h-0 flex-1">
        <CodeEditor
          value={input}
          onChange={(text) => {
            // The editor refuses an edit past the limit itself; it also hands back the input the page put into it.
            if (text !== input) accept(text);
          }}
          placeholder={encode ? "Type or paste text to encode" : "Paste Base64 to decode"}
          lineWrapping
          keepLineBreaks
          ariaLabel="Input"
          inputLimit={editorInputLimit(() => setOver(true))}
        />
      </div>
      <StatusBar text={input}>{over && <span className="text-destructive-strong">Over the 10 MB limit</span>}</StatusBar>
    </>
  );

  const outputPane = (
    <>
      <PaneBar
        title={titles[1]}
        right={
          <>
            <BarButton
              icon={<ActionIcon name="swap" />}
              label="Swap"
              title="Use the output as the input"
              disabled={output === "" || pending}
              onClick={() => {
                const next = swapDirection(output);
                setMode(next);
                takeInput(output);
              }}
            />
            <BarButton
              icon={<ActionIcon name="save" />}
              label="Save"
              title="Save as a .txt file"
              disabled={output === ""}
              onClick={() =>
                void saveTextFile(output, defaultFileName(encode ? "base64-encoded" : "base64-decoded", "txt"), {
                  name: "Text",
                  extensions: ["txt", "text"],
                }).then((r) => r && setSaveResult(r))
              }
            />
            <BarButton
              icon={<ActionIcon name="copy" />}
              label={copied ? "Copied" : "Copy"}
              title="Copy to clipboard"
              disabled={output === ""}
              onClick={() => void copy(output).catch(() => undefined)}
            />
          </>
        }
      />
      <PaneBar />
      {error && !over && <ErrorBox title={encode ? "Can't encode" : "Not valid Base64"} message={error} />}
      <div className="min-h-0 flex-1">
        {over ? (
          <p className="p-3 text-sm text-destructive-strong">The input is over the 10 MB limit.</p>
        ) : (
          <CodeEditor value={output} readOnly lineWrapping ariaLabel="Output" />
        )}
      </div>
      <StatusBar text={output}>
        {state && <span data-testid="output-state">{state}</span>}
        {saveResult && <span className={saveResult.ok ? "" : "text-destructive-strong"}>{saveResult.text}</span>}
      </StatusBar>
    </>
  );

  return <SplitLayout splitId={`${TOOL}-split`} input={inputPane} output={outputPane} tabLabels={[titles[0]!, titles[1]!]} />;
}
