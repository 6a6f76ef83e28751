// Writes src/tools/kubernetes/offlineSchema.json, the reduced Kubernetes and
// Gateway API schema the manifest checks use offline. Run it by hand after
// updating the kubernetes-models packages: `node scripts/generate-k8s-schema.mjs`
// in webui/. The output is committed; the interface never reads the packages.
//
// The packages ship each schema twice: as TypeScript declarations (fields,
// required fields, enumerations, references, lists and maps) and as compiled
// validators. The declarations give the shape; the validators are asked about
// what the declarations cannot say (whole numbers, empty strings, base64).
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import ts from "typescript";

const here = dirname(fileURLToPath(import.meta.url));
const webui = resolve(here, "..");
const modules = join(webui, "node_modules");
const require = createRequire(import.meta.url);

const CORE_ROOTS = {
  Deployment: ["kubernetes-models/apps/v1/Deployment.d.ts", ["spec"]],
  Pod: ["kubernetes-models/v1/Pod.d.ts", []],
  CronJob: ["kubernetes-models/batch/v1/CronJob.d.ts", ["spec"]],
  Service: ["kubernetes-models/v1/Service.d.ts", []],
  Ingress: ["kubernetes-models/networking.k8s.io/v1/Ingress.d.ts", []],
  ConfigMap: ["kubernetes-models/v1/ConfigMap.d.ts", []],
  Secret: ["kubernetes-models/v1/Secret.d.ts", []],
};
const GATEWAY = "@kubernetes-models/gateway-api/gateway.networking.k8s.io";
// The newest version each kind is published in.
const GATEWAY_ROOTS = {
  GatewayClass: `${GATEWAY}/v1/GatewayClass.d.ts`,
  Gateway: `${GATEWAY}/v1/Gateway.d.ts`,
  ListenerSet: `${GATEWAY}/v1/ListenerSet.d.ts`,
  HTTPRoute: `${GATEWAY}/v1/HTTPRoute.d.ts`,
  GRPCRoute: `${GATEWAY}/v1/GRPCRoute.d.ts`,
  TLSRoute: `${GATEWAY}/v1/TLSRoute.d.ts`,
  TCPRoute: `${GATEWAY}/v1alpha2/TCPRoute.d.ts`,
  UDPRoute: `${GATEWAY}/v1alpha2/UDPRoute.d.ts`,
  ReferenceGrant: `${GATEWAY}/v1/ReferenceGrant.d.ts`,
  BackendTLSPolicy: `${GATEWAY}/v1/BackendTLSPolicy.d.ts`,
};

// ---- declarations -------------------------------------------------------

const files = new Map();
function sourceFile(path) {
  let file = files.get(path);
  if (!file) {
    file = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.ES2022, true);
    files.set(path, file);
  }
  return file;
}

function resolveImport(fromPath, spec) {
  if (spec.startsWith(".")) return resolve(dirname(fromPath), spec.replace(/\.js$/, ".d.ts"));
  const withExt = spec.endsWith(".d.ts") ? spec : `${spec}.d.ts`;
  return join(modules, withExt);
}

/** The declaration of `name` (an interface or a type alias) reachable from `path`. */
function findDeclaration(path, name) {
  const file = sourceFile(path);
  for (const st of file.statements) {
    if (ts.isImportDeclaration(st)) {
      const named = st.importClause?.namedBindings;
      if (named && ts.isNamedImports(named) && named.elements.some((e) => e.name.text === name)) {
        return findDeclaration(resolveImport(path, st.moduleSpecifier.text), name);
      }
    }
    if (ts.isExportDeclaration(st) && st.exportClause && ts.isNamedExports(st.exportClause)) {
      for (const e of st.exportClause.elements) {
        if (e.name.text === name) return findDeclaration(path, e.propertyName?.text ?? e.name.text);
      }
    }
    if ((ts.isInterfaceDeclaration(st) || ts.isTypeAliasDeclaration(st)) && st.name.text === name) return { path, node: st };
  }
  throw new Error(`${name} not found from ${path}`);
}

/** The public name of an interface: IIoK8sApiCoreV1PodSpec → core.v1.PodSpec. */
function publicName(path, localName) {
  const file = sourceFile(path);
  for (const st of file.statements) {
    if (ts.isExportDeclaration(st) && st.exportClause && ts.isNamedExports(st.exportClause)) {
      for (const e of st.exportClause.elements) {
        if ((e.propertyName?.text ?? e.name.text) === localName && e.name.text.startsWith("IIo")) return typeName(e.name.text.slice(1));
      }
    }
  }
  throw new Error(`no public name for ${localName} in ${path}`);
}

function typeName(ident) {
  let m = /^IoK8sApimachineryPkgApis(Meta)(V\d+(?:alpha\d+|beta\d+)?)(\w+)$/.exec(ident);
  if (m) return `meta.${m[2].toLowerCase()}.${m[3]}`;
  m = /^IoK8sApi([A-Z][a-z]+)(V\d+(?:alpha\d+|beta\d+)?)(\w+)$/.exec(ident);
  if (m) return `${m[1].toLowerCase()}.${m[2].toLowerCase()}.${m[3]}`;
  m = /^IoK8sSigsGatewayApiApis(V\d+(?:alpha\d+|beta\d+)?)(\w+)$/.exec(ident);
  if (m) return `gateway.${m[1].toLowerCase()}.${m[2]}`;
  throw new Error(`unexpected type name ${ident}`);
}

/** The validator module of a declaration file's main type. */
function validatorPath(declPath, localName) {
  const file = sourceFile(declPath);
  for (const st of file.statements) {
    if (ts.isExportDeclaration(st) && st.exportClause && ts.isNamedExports(st.exportClause)) {
      for (const e of st.exportClause.elements) {
        if ((e.propertyName?.text ?? e.name.text) === localName && e.name.text.startsWith("IIo")) {
          const ident = e.name.text.slice(1);
          const pkg = declPath.slice(modules.length + 1).startsWith("@")
            ? declPath
                .slice(modules.length + 1)
                .split("/")
                .slice(0, 2)
                .join("/")
            : declPath.slice(modules.length + 1).split("/")[0];
          return join(modules, pkg, "_schemas", `${ident}.js`);
        }
      }
    }
  }
  return null;
}

// ---- validators ---------------------------------------------------------

const validators = new Map();
async function validator(path) {
  if (!path) return null;
  if (!validators.has(path)) {
    try {
      validators.set(path, (await import(pathToFileURL(path).href)).validate);
    } catch {
      validators.set(path, null);
    }
  }
  return validators.get(path);
}

/**
 * Where a scalar sits inside the object a validator checks: the document
 * holding a value there, and the instance path of that value.
 */
function place(validate, field) {
  return validate && field !== null ? { validate, wrap: (v) => ({ [field]: v }), at: `/${field}` } : null;
}
function inner(where, kind) {
  if (!where) return null;
  if (kind === "items") return { ...where, wrap: (v) => where.wrap([v]), at: `${where.at}/0` };
  return { ...where, wrap: (v) => where.wrap({ k: v }), at: `${where.at}/k` };
}
function probe(where, value) {
  where.validate(where.wrap(value));
  return (where.validate.errors ?? []).filter((e) => e.instancePath === where.at);
}

// ---- the table ------------------------------------------------------------

const table = {};

function scalarFor(where, keyword) {
  if (keyword === "string") {
    if (!where) return "string";
    const odd = probe(where, "\u0001").find((e) => e.keyword === "enum");
    if (odd) return { enum: [...odd.params.allowedValues] };
    if (probe(where, "").some((e) => e.keyword === "minLength")) return "nonEmptyString";
    if (probe(where, "!!").some((e) => e.keyword === "format" && e.params?.format === "byte")) return "base64";
    return "string";
  }
  if (!where) return "number";
  return probe(where, 0.5).some((e) => e.keyword === "type" && e.params?.type === "integer") ? "integer" : "number";
}

/**
 * The expression of a type node. `where` places a scalar inside the
 * enclosing object's validator, to probe it; `inline` writes objects out in
 * place instead of naming them.
 */
async function expression(node, path, ctx) {
  switch (node.kind) {
    case ts.SyntaxKind.StringKeyword:
      return scalarFor(ctx.where, "string");
    case ts.SyntaxKind.NumberKeyword:
      return scalarFor(ctx.where, "number");
    case ts.SyntaxKind.BooleanKeyword:
      return "boolean";
    case ts.SyntaxKind.AnyKeyword:
    case ts.SyntaxKind.UnknownKeyword:
      return "any";
    case ts.SyntaxKind.LiteralType:
      if (ts.isStringLiteral(node.literal)) return { enum: [node.literal.text] };
      return "any";
    case ts.SyntaxKind.UnionType: {
      const parts = node.types;
      if (parts.every((t) => ts.isLiteralTypeNode(t) && ts.isStringLiteral(t.literal))) return { enum: parts.map((t) => t.literal.text) };
      const kinds = new Set(parts.map((t) => t.kind));
      if (kinds.has(ts.SyntaxKind.StringKeyword) && kinds.has(ts.SyntaxKind.NumberKeyword)) return "intOrString";
      return "any";
    }
    case ts.SyntaxKind.ArrayType:
      return { items: await expression(node.elementType, path, { ...ctx, where: inner(ctx.where, "items") }) };
    case ts.SyntaxKind.TypeLiteral: {
      const index = node.members.find((m) => ts.isIndexSignatureDeclaration(m));
      if (index) return { map: await expression(index.type, path, { ...ctx, where: inner(ctx.where, "map") }) };
      if (node.members.length === 0) return "any";
      return objectExpression(node.members, path, null, ctx.inline);
    }
    case ts.SyntaxKind.TypeReference: {
      const name = node.typeName.getText();
      if (name === "Array" && node.typeArguments?.length === 1)
        return { items: await expression(node.typeArguments[0], path, { ...ctx, where: inner(ctx.where, "items") }) };
      return referenceExpression(path, name, ctx);
    }
    default:
      return "any";
  }
}

/** An interface's own members and those of the interfaces it extends (its own win). */
function interfaceMembers(decl) {
  const own = [...decl.node.members];
  const names = new Set(own.filter((m) => m.name).map((m) => m.name.text));
  for (const clause of decl.node.heritageClauses ?? []) {
    for (const t of clause.types) {
      if (!ts.isIdentifier(t.expression)) continue;
      const parent = findDeclaration(decl.path, t.expression.text);
      if (!ts.isInterfaceDeclaration(parent.node)) continue;
      for (const m of interfaceMembers(parent)) {
        if (m.name && names.has(m.name.text)) continue;
        if (m.name) names.add(m.name.text);
        own.push(m);
      }
    }
  }
  return own;
}

async function referenceExpression(path, name, ctx) {
  if (/ResourceQuantity$/.test(name)) return "quantity";
  if (/IntOrString$/.test(name)) return "intOrString";
  const decl = findDeclaration(path, name);
  const pub = publicName(decl.path, decl.node.name.text);
  if (ts.isTypeAliasDeclaration(decl.node)) return expression(decl.node.type, decl.path, ctx);
  // An interface: an object type, with the members of the interfaces it extends.
  const members = interfaceMembers(decl);
  if (members.length === 0) return "any";
  if (ctx.inline) {
    if (ctx.seen.includes(pub)) return "any";
    return objectExpression(members, decl.path, await validator(validatorPath(decl.path, decl.node.name.text)), true, [...ctx.seen, pub]);
  }
  if (!(pub in table)) {
    table[pub] = null; // claimed, so a cycle ends here
    table[pub] = await objectExpression(members, decl.path, await validator(validatorPath(decl.path, decl.node.name.text)), false);
  }
  return `#${pub}`;
}

async function objectExpression(members, path, validate, inline, seen = []) {
  const fields = {};
  const required = [];
  const props = members.filter((m) => ts.isPropertySignature(m) && m.type);
  props.sort((a, b) => (a.name.text < b.name.text ? -1 : a.name.text > b.name.text ? 1 : 0));
  for (const m of props) {
    const key = m.name.text;
    fields[key] = await expression(m.type, path, { where: place(validate, key), inline, seen });
    if (!m.questionToken) required.push(key);
  }
  return required.length > 0 ? { fields, required } : { fields };
}

async function root(kind, rel, required, inline) {
  const path = join(modules, rel);
  const decl = findDeclaration(path, `I${kind}`);
  const validate = await validator(validatorPath(decl.path, decl.node.name.text));
  const pub = publicName(decl.path, decl.node.name.text);
  const expr = await objectExpression(decl.node.members, decl.path, validate, inline, [pub]);
  // The kind rules check apiVersion and kind themselves.
  expr.fields.apiVersion = "string";
  expr.fields.kind = "string";
  delete expr.required;
  if (required.length > 0) expr.required = required;
  return expr;
}

for (const [kind, [rel, required]] of Object.entries(CORE_ROOTS)) {
  const pub = publicName(join(modules, rel), `I${kind}`);
  table[pub] = await root(kind, rel, required, false);
}
for (const [kind, rel] of Object.entries(GATEWAY_ROOTS)) {
  table[`gateway.v1.${kind}`] = await root(kind, rel, ["spec"], true);
}

const sorted = Object.fromEntries(
  Object.keys(table)
    .sort()
    .map((k) => [k, table[k]]),
);

// The Kubernetes release the definitions come from. The packages do not say
// it (the readme's badge is years old), so it is read off the data: the
// release of the newest of these fields that the table holds. Add a row when
// a newer package brings a newer release.
const RELEASE_FIELDS = [
  ["1.33", "core.v1.Lifecycle", "stopSignal"],
  ["1.34", "core.v1.PodSpec", "hostnameOverride"],
  ["1.35", "core.v1.PodSpec", "workloadRef"],
  ["1.36", "core.v1.PodSpec", "schedulingGroup"],
];
const release = RELEASE_FIELDS.filter(([, type, field]) => sorted[type]?.fields?.[field] !== undefined).pop()?.[0];
if (!release) throw new Error("None of the release fields is in the table: cannot tell the Kubernetes release.");

const versions = {
  kubernetes: release,
  "kubernetes-models": require("kubernetes-models/package.json").version,
  "@kubernetes-models/gateway-api": JSON.parse(readFileSync(join(modules, "@kubernetes-models/gateway-api/package.json"), "utf8")).version,
};
const out = join(webui, "src/tools/kubernetes/offlineSchema.json");
writeFileSync(out, `${JSON.stringify({ generatedFrom: versions, types: sorted })}\n`);
console.log(`${Object.keys(sorted).length} types written to ${out}`);
