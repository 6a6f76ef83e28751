# A loopback echo server on Python's standard library for the MCP browser tests:
# it answers every GET with the query value v written in the forms its
# encoders make (json.dumps, html.escape, urllib.parse.quote, base64, hex),
# in the body and in headers, and prints those forms, one JSON line per
# request, after its port on the first line.
import base64, html, json, re, sys, urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

def forms(v):
    b = v.encode()
    q = urllib.parse.quote(v)
    lower = re.sub(r"%[0-9A-F]{2}", lambda m: m.group().lower(), urllib.parse.quote(v, safe=""))
    return {
        "json_ascii": json.dumps(v)[1:-1],
        "json_every": "".join("\\u%04x" % int.from_bytes(v.encode("utf-16-be")[i:i + 2], "big") for i in range(0, len(v.encode("utf-16-be")), 2)),
        "json_php": json.dumps(v)[1:-1].replace("/", "\\/"),
        "json_go": json.dumps(v, ensure_ascii=False)[1:-1].replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026"),
        "html": html.escape(v),
        "quote": q,
        "quote_lower": lower,
        "b64_unpadded": base64.b64encode(b).decode().rstrip("="),
        "b64url": base64.urlsafe_b64encode(b).decode(),
        "hex": b.hex(),
    }

class Echo(BaseHTTPRequestHandler):
    def do_GET(self):
        v = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("v", [""])[0]
        f = forms(v)
        print(json.dumps(f), flush=True)
        # The body names every form by hand, as each encoder writes it, never as JSON would re-escape it.
        body = "\n".join(f"{k}: {x}" for k, x in f.items()).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("X-Echo-Quote", f["quote"])
        self.send_header("X-Echo-B64url", f["b64url"])
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = HTTPServer(("127.0.0.1", 0), Echo)
print(server.server_address[1], flush=True)
server.serve_forever()
