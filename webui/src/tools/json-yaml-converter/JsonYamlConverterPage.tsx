// JSON/YAML Converter: JSON to YAML and back, CloudFormation tags understood.
import { json as jsonLanguage } from "@codemirror/lang-json";
import { yaml as yamlLanguage } from "@codemirror/lang-yaml";
import type { ToolPageProps } from "../../common/toolPage";
import { JsonConverterPage, type ConverterDirection } from "../shared/json/JsonConverterPage";
import { jsonTextOf, readYamlForJson, writeYamlForConverter } from "../shared/yaml/yamlCloudFormation";
import { PROJECT_JSON, PROJECT_YAML } from "../shared/yaml/yamlSamples";

const json = jsonLanguage();
const yaml = yamlLanguage();

const DIRECTIONS: readonly ConverterDirection[] = [
  {
    mode: "json_to_yaml",
    label: "JSON → YAML",
    inputLanguage: "JSON",
    outputLanguage: "YAML",
    convert: (text) => writeYamlForConverter(JSON.parse(text)),
    samples: [{ name: "Sample", note: "Load a sample JSON document", content: PROJECT_JSON }],
    openExtensions: ["json"],
    placeholder: "Paste JSON here",
    save: { name: "json-to-yaml", extension: "yaml", filterName: "YAML", filterExtensions: ["yaml", "yml"] },
    inputHighlight: json,
    outputHighlight: yaml,
  },
  {
    mode: "yaml_to_json",
    label: "YAML → JSON",
    inputLanguage: "YAML",
    outputLanguage: "JSON",
    convert: (text) => jsonTextOf(readYamlForJson(text)),
    samples: [{ name: "Sample", note: "Load a sample YAML document", content: PROJECT_YAML }],
    openExtensions: ["yaml", "yml"],
    placeholder: "Paste YAML here",
    save: { name: "yaml-to-json", extension: "json", filterName: "JSON" },
    inputHighlight: yaml,
    outputHighlight: json,
  },
];

export default function JsonYamlConverterPage(_props: ToolPageProps) {
  return <JsonConverterPage tool="json-yaml-converter" directions={DIRECTIONS} />;
}
