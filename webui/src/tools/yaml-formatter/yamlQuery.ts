// The YAML formatter's JSONPath queries and path hints.
import { jsonPathMatches } from "../shared/json/jsonQuery";
import { writeYaml, type YamlQuoting } from "../shared/yaml/yamlCloudFormation";

export type YamlQueryOutcome = { results: string[]; message: string | null };

/** Runs a query; `quiet` (the automatic run) shows no message. */
export function runYamlQuery(document: { value: unknown } | undefined, query: string, quoting: YamlQuoting, quiet = false): YamlQueryOutcome {
  if (!document) return { results: [], message: quiet ? null : "Error: Please format YAML first" };
  if (query.trim() === "") return { results: [], message: null };
  let matches: unknown[];
  try {
    matches = jsonPathMatches(document.value, query);
  } catch (error) {
    return { results: [], message: quiet ? null : `Invalid query: ${String(error)}` };
  }
  if (matches.length === 0) return { results: [], message: quiet ? null : `Nothing matches ${query}` };
  const results = matches.map((m) => {
    try {
      return writeYaml(m, quoting);
    } catch {
      return String(m);
    }
  });
  return { results, message: null };
}

export function joinResults(results: readonly string[]): string {
  return results.join("\n---\n");
}

/** Top-level keys, then the resources of a CloudFormation template with their type and first properties. */
export function yamlPathHints(value: unknown): string[] {
  const hints: string[] = [];
  const isMap = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
  if (!isMap(value)) return hints;
  for (const key of Object.keys(value)) hints.push(`$.${key}`);
  const resources = value.Resources;
  if (isMap(resources)) {
    for (const [name, resource] of Object.entries(resources)) {
      hints.push(`$.Resources.${name}`);
      if (!isMap(resource)) continue;
      if ("Type" in resource) hints.push(`$.Resources.${name}.Type`);
      if ("Properties" in resource) {
        hints.push(`$.Resources.${name}.Properties`);
        if (isMap(resource.Properties)) for (const p of Object.keys(resource.Properties).slice(0, 3)) hints.push(`$.Resources.${name}.Properties.${p}`);
      }
    }
  }
  return hints.slice(0, 15);
}
