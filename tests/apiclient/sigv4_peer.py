#!/usr/bin/python3
"""A loopback HTTP server that checks each request's AWS Signature Version 4
with botocore, independently of the program that signed it.

  python3 sigv4_peer.py ACCESS_KEY_ID SECRET_ACCESS_KEY [SESSION_TOKEN]

A request that carries X-Amz-Security-Token must carry SESSION_TOKEN.
Prints "PORT n" once it listens on 127.0.0.1. Every request is answered with
JSON: 200 and {"verdict": "signature matches", ...} when the Authorization
header is the one botocore computes for the signed headers, the path, the
query and the body (and X-Amz-Content-SHA256 is the body's hash); else 403
with the verdict and both signatures. The answer also says what arrived:
method, path, service, region, the body's length, SHA-256 and text.
"""
import hashlib
import json
import re
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

try:
    import awscli  # noqa: F401  (makes its bundled botocore importable)
except ImportError:
    pass
from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

KEY_ID, SECRET = sys.argv[1], sys.argv[2]
TOKEN = sys.argv[3] if len(sys.argv) > 3 else None
AUTH = re.compile(r"^AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                  r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, verdict, **extra):
        payload = json.dumps({"verdict": verdict, **extra}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def check(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        seen = {"method": self.command, "path": self.path, "bodyLength": len(body),
                "bodySha256": hashlib.sha256(body).hexdigest(), "bodyText": body.decode("utf-8", "replace")}
        match = AUTH.match(self.headers.get("Authorization") or "")
        if not match:
            return self.answer(403, "no signature", **seen)
        key_id, _date, region, service, signed, got = match.groups()
        seen.update(service=service, region=region)
        if key_id != KEY_ID:
            return self.answer(403, "unknown access key", **seen)
        token = self.headers.get("X-Amz-Security-Token")
        if token is not None and token != TOKEN:
            return self.answer(403, "wrong session token", **seen)
        sha = self.headers.get("X-Amz-Content-SHA256")
        if sha is not None and sha != seen["bodySha256"]:
            return self.answer(403, "payload hash does not match the body", **seen)
        headers = {name: ", ".join(self.headers.get_all(name)) for name in signed.split(";") if name != "host"}
        request = AWSRequest(method=self.command, url=f"http://{self.headers['Host']}{self.path}",
                             headers=headers, data=body)
        request.context["timestamp"] = self.headers.get("X-Amz-Date", "")
        signer = (S3SigV4Auth if service == "s3" else SigV4Auth)(Credentials(KEY_ID, SECRET, token), service, region)
        expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
        if expected != got:
            return self.answer(403, "signature does not match", expected=expected, got=got, **seen)
        return self.answer(200, "signature matches", **seen)

    do_GET = do_PUT = do_POST = do_DELETE = do_PATCH = do_HEAD = check


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"PORT {server.server_address[1]}", flush=True)
server.serve_forever()
