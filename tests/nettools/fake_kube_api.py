"""A fake Kubernetes API server on loopback for the kubectl dry-run tests.

It answers just what `kubectl apply --dry-run=server` asks for a ConfigMap:
the OpenAPI v3 documents that tell kubectl the server validates fields,
discovery, a lookup that finds nothing, and the dry-run create, which it
refuses with 422 when the ConfigMap has a key named "bad".
"""
import http.server
import json
import sys
V1_DOC = {
  "openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v1.32.0"},
  "paths": {
    "/api/v1/namespaces/{namespace}/configmaps": {
      "post": {"parameters": [{"name": "fieldValidation", "in": "query", "schema": {"type": "string"}}],
               "x-kubernetes-group-version-kind": {"group": "", "version": "v1", "kind": "ConfigMap"}},
    },
    "/api/v1/namespaces/{namespace}/configmaps/{name}": {
      "patch": {"parameters": [{"name": "fieldValidation", "in": "query", "schema": {"type": "string"}}],
               "x-kubernetes-group-version-kind": {"group": "", "version": "v1", "kind": "ConfigMap"}},
    },
  },
  "components": {"schemas": {"io.k8s.api.core.v1.ConfigMap": {"type": "object",
      "x-kubernetes-group-version-kind": [{"group": "", "kind": "ConfigMap", "version": "v1"}],
      "properties": {"apiVersion": {"type": "string"}, "kind": {"type": "string"}, "metadata": {"type": "object"}, "data": {"type": "object", "additionalProperties": {"type": "string"}}}}}},
}
PORT=int(sys.argv[1])
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self,*a): pass
    def send_json(self, code, obj):
        b=json.dumps(obj).encode()
        self.send_response(code); self.send_header('Content-Type','application/json'); self.send_header('Content-Length',str(len(b))); self.end_headers(); self.wfile.write(b)
    def do_GET(self):
        p=self.path.split('?')[0]
        if p=='/version': return self.send_json(200, {"major":"1","minor":"32","gitVersion":"v1.32.0"})
        if p=='/openapi/v3': return self.send_json(200, {"paths": {"api/v1": {"serverRelativeURL": "/openapi/v3/api/v1?hash=ABC"}}})
        if p=='/openapi/v3/api/v1': return self.send_json(200, V1_DOC)
        if p=='/api': return self.send_json(200, {"kind":"APIVersions","versions":["v1"],"serverAddressByClientCIDRs":[{"clientCIDR":"0.0.0.0/0","serverAddress":"127.0.0.1"}]})
        if p=='/apis': return self.send_json(200, {"kind":"APIGroupList","apiVersion":"v1","groups":[]})
        if p=='/api/v1': return self.send_json(200, {"kind":"APIResourceList","groupVersion":"v1","resources":[{"name":"configmaps","singularName":"configmap","namespaced":True,"kind":"ConfigMap","verbs":["create","delete","get","list","patch","update","watch"],"shortNames":["cm"]}]})
        return self.send_json(404, {"kind":"Status","apiVersion":"v1","status":"Failure","message":"not found","reason":"NotFound","code":404})
    def do_POST(self):
        n=int(self.headers.get('Content-Length','0')); b=self.rfile.read(n)
        obj=json.loads(b)
        if 'bad' in obj.get('data',{}):
            return self.send_json(422, {"kind":"Status","apiVersion":"v1","status":"Failure","message":"ConfigMap \"demo\" is invalid: data.bad: Invalid value","reason":"Invalid","code":422})
        obj.setdefault('metadata',{})['uid']='1'
        return self.send_json(201, obj)
print('ready', flush=True)
http.server.HTTPServer(('127.0.0.1', PORT), H).serve_forever()
