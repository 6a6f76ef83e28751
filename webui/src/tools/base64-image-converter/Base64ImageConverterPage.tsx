// The Base64 Image page: an image file to Base64 or a data URL, and Base64 back to an image to see and save.
import { useEffect, useState } from "react";
import { dialog, errorText, fs } from "../../bridge";
import { BarButton, PaneBar } from "../../formatters/frame/bars";
import { CodeEditor } from "../../formatters/frame/CodeEditor";
import { editorInputLimit } from "../../formatters/frame/inputLimit";
import { SplitLayout } from "../../formatters/frame/SplitLayout";
import { defaultFileName, linesLabel, utf8Length } from "../../formatters/frame/text";
import { usePersistentState } from "../../state/usePersistentState";
import type { ToolPageProps } from "../../common/toolPage";
import { chooseTextFile, overInputLimit, TEXT_EXTENSIONS, useRememberedConversion } from "../shared/codec/base64PageParts";
import { copyText } from "../shared/codec/encoderRows";
import { Segmented } from "../../common/segmented";
import { SamplesMenu } from "../shared/fmt/fmtPanels";
import {
  IMAGE_EXTENSIONS,
  PNG_64_DATA_URL,
  dataUrlType,
  decodeImage,
  encodeImage,
  fileToDataUrl,
  imageBytes,
  imageExtension,
  sampleFor,
  sizeText,
  svgDataUrl,
  type Format,
  type Mode,
} from "./base64Image";
import { bytesToBase64 } from "../../common/base64Codec";
import { ActionIcon } from "../../common/ToolIcon";

const TOOL = "base64-image-converter";
const FORMATS = (title: string) => [
  { value: "dataurl" as const, label: "Data URL", title: title === "in" ? "With the data:image/…;base64, prefix" : undefined },
  { value: "raw" as const, label: "Raw string", title: title === "in" ? "The Base64 only, without a prefix" : undefined },
];

async function iconDataUrl(): Promise<string> {
  const response = await fetch("/32x32.png");
  if (!response.ok) throw new Error("no icon");
  return `data:image/png;base64,${bytesToBase64(new Uint8Array(await response.arrayBuffer()))}`;
}

export default function Base64ImageConverterPage(_props: ToolPageProps) {
  const [input, setInput, , inputLoaded] = usePersistentState("input", "", TOOL);
  const [storedOutput, setStoredOutput, , outputLoaded] = usePersistentState("output", "", TOOL);
  const [mode, setMode, , modeLoaded] = usePersistentState<Mode>("mode", "decode", TOOL);
  const [inputFormat, setInputFormat, , inLoaded] = usePersistentState<Format>("inputFormat", "dataurl", TOOL);
  const [outputFormat, setOutputFormat, , outLoaded] = usePersistentState<Format>("outputFormat", "dataurl", TOOL);
  const loaded = inputLoaded && outputLoaded && modeLoaded && inLoaded && outLoaded;
  const [over, setOver] = useState(false);
  const [displayError, setDisplayError] = useState<string | null>(null);
  const [message, setMessage] = useState<{ text: string; bad: boolean } | null>(null);

  const encode = mode === "encode";
  const blank = input.trim() === "";
  const request = loaded && !blank && !over ? [mode, inputFormat, outputFormat, input].join("\u0000") : null;
  const { result, pending, forget } = useRememberedConversion(request, () => (encode ? encodeImage(input, outputFormat) : decodeImage(input, inputFormat)));
  const conversionError = result && !result.ok ? result.error : null;
  const output = result ? (result.ok ? result.value.output : "") : blank ? "" : storedOutput;
  const size = result?.ok ? result.value.size : 0;
  const error = conversionError ?? displayError;
  const settled = loaded && (result !== null || blank);

  useEffect(() => {
    if (settled) setStoredOutput(output);
  }, [settled, output, setStoredOutput]);
  useEffect(() => setDisplayError(null), [input, mode]);

  const refuse = () => {
    setOver(true);
    setMessage({ text: "The input exceeds the 10MB limit. Please reduce the size for better performance.", bad: true });
  };
  const accept = (text: string) => {
    setOver(false);
    setInput(text);
  };
  const takeInput = (text: string) => {
    if (overInputLimit(text)) refuse();
    else accept(text);
  };

  const clear = () => {
    forget();
    setOver(false);
    setInput("");
    setStoredOutput("");
    setDisplayError(null);
    setMessage(null);
    setInputFormat("dataurl");
    setOutputFormat("dataurl");
  };

  const openImage = async () => {
    let path: string | null;
    try {
      path = await dialog.open({ filters: [{ name: "Image Files", extensions: IMAGE_EXTENSIONS }] });
    } catch {
      setMessage({ text: "Failed to read the selected image file.", bad: true });
      return;
    }
    if (!path) return;
    try {
      takeInput(fileToDataUrl(path, await fs.readFile(path)));
    } catch {
      setMessage({ text: "Failed to read the selected image file.", bad: true });
    }
  };

  const saveBase64 = async () => {
    const type = dataUrlType(output) ?? "unknown";
    try {
      const path = await dialog.save({
        defaultPath: defaultFileName(`base64-image-${type}-encoded`, "txt"),
        filters: [{ name: "Text Files", extensions: ["txt", "text", "base64"] }],
      });
      if (!path) return;
      await fs.writeTextFile(path, output);
      setMessage({ text: `Base64 file saved successfully to ${path}`, bad: false });
    } catch (e) {
      setMessage({ text: `Failed to save file: ${errorText(e)}`, bad: true });
    }
  };

  const saveImage = async () => {
    let image: { type: string; bytes: Uint8Array };
    try {
      image = imageBytes(output);
    } catch {
      setMessage({ text: "Invalid data URL format", bad: true });
      return;
    }
    try {
      const path = await dialog.save({
        defaultPath: defaultFileName(`base64-image-${image.type}-decoded`, imageExtension(image.type)),
        filters: [{ name: "Image Files", extensions: ["png", "jpg", "jpeg", "gif", "bmp", "webp", "svg"] }],
      });
      if (!path) return;
      await fs.writeFile(path, image.bytes);
      setMessage({ text: "Image saved successfully!", bad: false });
    } catch (e) {
      const text = errorText(e);
      setMessage({ text: `Failed to save the image file: ${text || "Unknown error occurred"}`, bad: true });
    }
  };

  const loadSample = async (kind: "png" | "svg") => {
    try {
      const url = kind === "svg" ? svgDataUrl() : encode ? await iconDataUrl() : PNG_64_DATA_URL;
      takeInput(encode ? url : sampleFor(url, inputFormat));
    } catch {
      setMessage({ text: kind === "svg" ? "Failed to load SVG sample." : "Failed to load sample image.", bad: true });
    }
  };

  const samples = encode
    ? [
        { name: "PNG logo", note: "The Fennowick icon, 32×32", kind: "png" as const },
        { name: "SVG drawing", note: "A small vector image", kind: "svg" as const },
      ]
    : [
        { name: "PNG", note: "A PNG as Base64", kind: "png" as const },
        { name: "SVG", note: "An SVG as Base64", kind: "svg" as const },
      ];

  const status = (
    <div
      data-status-line
      className="flex min-h-7 shrink-0 items-center gap-3 border-t border-border bg-workspace-band px-2 py-1 text-xs tabular-nums text-muted-foreground"
    >
      {over ? (
        <span className="text-destructive-strong">Over the 10 MB limit</span>
      ) : error ? (
        <span data-testid="image-error" title={error} className="truncate text-destructive-strong">
          {error}
        </span>
      ) : (
        <span>{encode ? (blank ? "No image" : `${sizeText(utf8Length(input))} data URL`) : `${sizeText(utf8Length(input))} · ${linesLabel(input)}`}</span>
      )}
    </div>
  );

  const bar = (
    <>
      <SamplesMenu samples={samples} onChoose={(s) => void loadSample(s.kind)} />
      <BarButton
        icon={<ActionIcon name="open" />}
        label="Open"
        title={encode ? "Open an image file" : "Open a text file"}
        onClick={() => void (encode ? openImage() : chooseTextFile(TEXT_EXTENSIONS).then((f) => f && takeInput(f.text)))}
      />
      <BarButton icon={<ActionIcon name="clear" />} label="Clear" title="Clear the input" disabled={input === "" && output === ""} onClick={clear} />
    </>
  );

  const direction = (
    <Segmented
      label="Direction"
      value={mode}
      options={[
        { value: "encode", label: "Image → Base64" },
        { value: "decode", label: "Base64 → Image" },
      ]}
      onChange={setMode}
    />
  );

  const inputPane = encode ? (
    <>
      <PaneBar title="Image" right={bar} />
      <PaneBar>{direction}</PaneBar>
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-3">
        {blank ? (
          <div className="text-center text-sm text-muted-foreground">
            <p className="font-medium">No image selected</p>
            <p>Upload an image file or load a sample</p>
          </div>
        ) : (
          <img
            alt="Input image"
            src={input.trim()}
            className="max-h-full max-w-full"
            onError={() => setDisplayError("Failed to display image - invalid image data")}
          />
        )}
      </div>
      {status}
    </>
  ) : (
    <>
      <PaneBar title="Base64" right={bar} />
      <PaneBar>
        {direction}
        <span title="What the Base64 looks like">
          <Segmented label="What the Base64 looks like" value={inputFormat} options={FORMATS("in")} onChange={setInputFormat} />
        </span>
      </PaneBar>
      <div className="min-h-0 flex-1">
        <CodeEditor
          value={input}
          onChange={(text) => {
            // The editor refuses an edit past the limit itself; it also hands back the input the page put into it.
            if (text !== input) accept(text);
          }}
          lineWrapping
          placeholder={inputFormat === "dataurl" ? "Paste a data URL (data:image/…;base64,…)" : "Paste a raw Base64 string"}
          ariaLabel="Input"
          inputLimit={editorInputLimit(refuse)}
        />
      </div>
      {status}
    </>
  );

  const resultLine = (
    <div className="flex h-7 shrink-0 items-center gap-3 overflow-hidden border-t border-border bg-workspace-band px-2 text-xs tabular-nums text-muted-foreground">
      <span data-testid="image-size">{output === "" ? "0 B" : sizeText(size)}</span>
      {encode && (
        <>
          <span>{sizeText(utf8Length(output))}</span>
          <span>{linesLabel(output)}</span>
        </>
      )}
      {message && <span className={message.bad ? "text-destructive-strong" : ""}>{message.text}</span>}
    </div>
  );

  let preview: React.ReactNode;
  if (blank) preview = <Notice title="No data to display" text="Enter a valid Base64 string or Data URL" />;
  else if (conversionError) preview = <Notice title="Conversion Error" text={conversionError} />;
  else if (pending) preview = <Notice title="Processing..." text="Converting your data" />;
  else if (output === "") preview = <Notice title="Invalid Data" text="The input data could not be converted to a valid image" />;
  else if (displayError) preview = <Notice title="Conversion Error" text={displayError} />;
  else
    preview = (
      <img
        alt="Decoded image"
        src={output}
        className="max-h-full max-w-full"
        onError={() => setDisplayError("Failed to display image - the data appears to be corrupted or in an unsupported format")}
      />
    );

  const outputPane = encode ? (
    <>
      <PaneBar
        title="Base64"
        right={
          <>
            <BarButton
              icon={<ActionIcon name="swap" />}
              label="Swap"
              title="Show this Base64 as an image (Base64 → Image)"
              disabled={output === ""}
              onClick={() => {
                setInputFormat(outputFormat);
                takeInput(output);
                setMode("decode");
              }}
            />
            <BarButton
              icon={<ActionIcon name="save" />}
              label="Save"
              title="Save the Base64 as a text file"
              disabled={output === ""}
              onClick={() => void saveBase64()}
            />
            <BarButton
              icon={<ActionIcon name="copy" />}
              label="Copy"
              title="Copy to clipboard"
              disabled={output === ""}
              onClick={() => void copyText(output)}
            />
          </>
        }
      />
      <PaneBar>
        <span title="Output as a data URL or the raw string">
          <Segmented label="Output as a data URL or the raw string" value={outputFormat} options={FORMATS("out")} onChange={setOutputFormat} />
        </span>
      </PaneBar>
      <div className="min-h-0 flex-1">
        <CodeEditor value={output} readOnly lineWrapping ariaLabel="Output" />
      </div>
      {resultLine}
    </>
  ) : (
    <>
      <PaneBar
        title="Preview"
        right={
          <>
            <BarButton icon={<ActionIcon name="save" />} label="Save" title="Save the image" disabled={output === ""} onClick={() => void saveImage()} />
            <BarButton
              icon={<ActionIcon name="swap" />}
              label="Swap"
              title="Turn this image back into Base64 (Image → Base64)"
              disabled={output === ""}
              onClick={() => {
                takeInput(output);
                setMode("encode");
              }}
            />
            <BarButton
              icon={<ActionIcon name="copy" />}
              label="Copy data URL"
              title="Copy data URL"
              disabled={output === ""}
              onClick={() => void copyText(output)}
            />
          </>
        }
      />
      <PaneBar />
      <div data-testid="image-preview" className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-3">
        {preview}
      </div>
      {resultLine}
    </>
  );

  return <SplitLayout splitId={`${TOOL}-split`} input={inputPane} output={outputPane} tabLabels={encode ? ["Image", "Base64"] : ["Base64", "Preview"]} />;
}

function Notice({ title, text }: { title: string; text: string }) {
  return (
    <div className="text-center text-sm text-muted-foreground">
      <p className="font-medium">{title}</p>
      <p className="break-words">{text}</p>
    </div>
  );
}
