"""A fake Kubernetes API server on loopback for the kubectl dry-run tests.

It answers just what `kubectl apply --dry-run=server` asks for the kinds in
KINDS: the OpenAPI v3 documents that tell kubectl the server validates
fields, discovery, a lookup that finds nothing, and the dry-run create,
which it refuses with 422 when the object has a key named "bad" in `data`
or `stringData`.
"""
import http.server
import json
import sys

# (group, version, plural, kind, namespaced)
KINDS = [
    ("", "v1", "configmaps", "ConfigMap", True),
    ("", "v1", "secrets", "Secret", True),
    ("", "v1", "pods", "Pod", True),
    ("", "v1", "services", "Service", True),
    ("apps", "v1", "deployments", "Deployment", True),
    ("batch", "v1", "cronjobs", "CronJob", True),
    ("networking.k8s.io", "v1", "ingresses", "Ingress", True),
    ("gateway.networking.k8s.io", "v1", "httproutes", "HTTPRoute", True),
    ("gateway.networking.k8s.io", "v1", "gateways", "Gateway", True),
]


def gv_path(group, version):
    return f"api/{version}" if group == "" else f"apis/{group}/{version}"


def openapi_doc(group, version):
    paths, schemas = {}, {}
    for g, v, plural, kind, _ in KINDS:
        if (g, v) != (group, version):
            continue
        gvk = {"group": g, "version": v, "kind": kind}
        param = [{"name": "fieldValidation", "in": "query", "schema": {"type": "string"}}]
        base = f"/{gv_path(g, v)}/namespaces/{{namespace}}/{plural}"
        paths[base] = {"post": {"parameters": param, "x-kubernetes-group-version-kind": gvk}}
        paths[base + "/{name}"] = {"patch": {"parameters": param, "x-kubernetes-group-version-kind": gvk}}
        schemas[f"io.k8s.api.{g or 'core'}.{v}.{kind}"] = {
            "type": "object", "x-kubernetes-group-version-kind": [gvk],
            "properties": {"apiVersion": {"type": "string"}, "kind": {"type": "string"}, "metadata": {"type": "object"}}}
    return {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v1.32.0"}, "paths": paths, "components": {"schemas": schemas}}


GROUP_VERSIONS = sorted({(g, v) for g, v, *_ in KINDS})
PORT = int(sys.argv[1])


class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass

    def send_json(self, code, obj):
        b = json.dumps(obj).encode()
        self.send_response(code); self.send_header('Content-Type', 'application/json'); self.send_header('Content-Length', str(len(b))); self.end_headers(); self.wfile.write(b)

    def do_GET(self):
        p = self.path.split('?')[0]
        if p == '/version': return self.send_json(200, {"major": "1", "minor": "32", "gitVersion": "v1.32.0"})
        if p == '/openapi/v3':
            return self.send_json(200, {"paths": {gv_path(g, v): {"serverRelativeURL": f"/openapi/v3/{gv_path(g, v)}?hash=ABC"} for g, v in GROUP_VERSIONS}})
        for g, v in GROUP_VERSIONS:
            if p == f"/openapi/v3/{gv_path(g, v)}": return self.send_json(200, openapi_doc(g, v))
        if p == '/api': return self.send_json(200, {"kind": "APIVersions", "versions": ["v1"], "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]})
        if p == '/apis':
            groups = [{"name": g, "versions": [{"groupVersion": f"{g}/{v}", "version": v}], "preferredVersion": {"groupVersion": f"{g}/{v}", "version": v}} for g, v in GROUP_VERSIONS if g]
            return self.send_json(200, {"kind": "APIGroupList", "apiVersion": "v1", "groups": groups})
        for g, v in GROUP_VERSIONS:
            if p == f"/{gv_path(g, v)}":
                resources = [{"name": plural, "singularName": kind.lower(), "namespaced": ns, "kind": kind, "verbs": ["create", "delete", "get", "list", "patch", "update", "watch"]}
                             for gg, vv, plural, kind, ns in KINDS if (gg, vv) == (g, v)]
                return self.send_json(200, {"kind": "APIResourceList", "groupVersion": f"{g}/{v}" if g else v, "resources": resources})
        return self.send_json(404, {"kind": "Status", "apiVersion": "v1", "status": "Failure", "message": "not found", "reason": "NotFound", "code": 404})

    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0')); b = self.rfile.read(n)
        obj = json.loads(b)
        for field in ("data", "stringData"):
            if 'bad' in (obj.get(field) or {}):
                message = f"{obj.get('kind')} \"{obj.get('metadata', {}).get('name')}\" is invalid: {field}.bad: Invalid value"
                return self.send_json(422, {"kind": "Status", "apiVersion": "v1", "status": "Failure", "message": message, "reason": "Invalid", "code": 422})
        obj.setdefault('metadata', {})['uid'] = '1'
        return self.send_json(201, obj)


print('ready', flush=True)
http.server.HTTPServer(('127.0.0.1', PORT), H).serve_forever()
