// JSON/CSV Converter: a JSON array of objects to CSV with a header row, and back.
import { json as jsonLanguage } from "@codemirror/lang-json";
import { keepLineBreaks } from "../../formatters/frame/lineBreaks";
import type { ToolPageProps } from "../../common/toolPage";
import { JsonConverterPage, type ConverterDirection } from "../shared/json/JsonConverterPage";
import { csvToJson, jsonToCsv } from "./csv";

const highlight = jsonLanguage();

const JSON_SAMPLE = `[
  { "id": 1, "name": "Ada Lovelace", "email": "ada@example.com", "active": true, "age": 36 },
  { "id": 2, "name": "Alan Turing", "email": "alan@example.com", "active": false, "age": 41 },
  { "id": 3, "name": "Grace Hopper", "email": "grace@example.com", "active": true, "age": 85 }
]`;

const CSV_SAMPLE = `id,name,email,active,age
1,Ada Lovelace,ada@example.com,true,36
2,Alan Turing,alan@example.com,false,41
3,Grace Hopper,grace@example.com,true,85`;

const DIRECTIONS: readonly ConverterDirection[] = [
  {
    mode: "json-to-csv",
    label: "JSON → CSV",
    inputLanguage: "JSON",
    outputLanguage: "CSV",
    convert: (text) => jsonToCsv(JSON.parse(text)),
    samples: [{ name: "Sample", note: "Load a sample JSON array", content: JSON_SAMPLE }],
    openExtensions: ["json"],
    placeholder: "Paste a JSON array of objects here",
    save: { name: "json-to-csv", extension: "csv", filterName: "CSV" },
    inputHighlight: highlight,
  },
  {
    mode: "csv-to-json",
    label: "CSV → JSON",
    inputLanguage: "CSV",
    outputLanguage: "JSON",
    convert: (text) => JSON.stringify(csvToJson(text), null, 2),
    samples: [{ name: "Sample", note: "Load a sample CSV", content: CSV_SAMPLE }],
    openExtensions: ["csv", "tsv", "txt"],
    placeholder: "Paste CSV with a header row here",
    save: { name: "csv-to-json", extension: "json", filterName: "JSON" },
    // Quoted fields keep their CR LF and lone CR.
    inputHighlight: keepLineBreaks,
    outputHighlight: highlight,
  },
];

export default function JsonCsvConverterPage(_props: ToolPageProps) {
  return <JsonConverterPage tool="json-csv-converter" directions={DIRECTIONS} />;
}
