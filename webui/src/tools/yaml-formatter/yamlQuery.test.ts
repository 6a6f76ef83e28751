import { describe, expect, it } from "vitest";
import { readCloudFormationYaml } from "../shared/yaml/yamlCloudFormation";
import { CLOUDFORMATION_YAML } from "../shared/yaml/yamlSamples";
import { joinResults, runYamlQuery, yamlPathHints } from "./yamlQuery";

const template = { value: readCloudFormationYaml(CLOUDFORMATION_YAML) };

describe("YAML queries", () => {
  it("shows two matches as two YAML texts separated by ---", () => {
    const r = runYamlQuery(template, "$.Resources[?(@.Type=='AWS::DynamoDB::Table' || @.Type=='AWS::Lambda::Function')].Type", "preserve");
    expect(r.results).toHaveLength(2);
    expect(joinResults(r.results)).toBe("AWS::Lambda::Function\n\n---\nAWS::DynamoDB::Table\n");
  });

  it.each([
    [undefined, "$", false, { results: [], message: "Error: Please format YAML first" }],
    [template, "$.Nope", false, { results: [], message: "Nothing matches $.Nope" }],
    [template, "$.Nope", true, { results: [], message: null }],
    [template, "  ", false, { results: [], message: null }],
  ] as const)("message for %#", (doc, query, quiet, expected) => {
    expect(runYamlQuery(doc, query, "preserve", quiet)).toEqual(expected);
  });

  it("writes matches with the quoting option", () => {
    expect(runYamlQuery(template, "$.Resources.UserTable.Properties.BillingMode", "double").results).toEqual(['"PAY_PER_REQUEST"\n']);
  });

  it("hints top-level keys, then resources with type and three properties", () => {
    expect(yamlPathHints(template.value)).toEqual([
      "$.AWSTemplateFormatVersion",
      "$.Transform",
      "$.Description",
      "$.Parameters",
      "$.Resources",
      "$.Outputs",
      "$.Resources.OrdersApi",
      "$.Resources.OrdersApi.Type",
      "$.Resources.OrdersApi.Properties",
      "$.Resources.OrdersApi.Properties.StageName",
      "$.Resources.OrdersApi.Properties.Cors",
      "$.Resources.OrdersFunction",
      "$.Resources.OrdersFunction.Type",
      "$.Resources.OrdersFunction.Properties",
      "$.Resources.OrdersFunction.Properties.Runtime",
    ]);
  });
});
