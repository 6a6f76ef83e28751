#!/usr/bin/python3
"""Reference signatures from botocore for the S3 client's golden tests.

Reads one JSON array of cases on standard input and writes one JSON array of
answers, in order. The clock is frozen at each case's "time" (the compact
SigV4 form, 20240501T120000Z). Three kinds of case:

  {"mode": "presign", "region", "endpoint"?, "style", "bucket", "key",
   "access_key", "secret_key", "token"?, "expires", "time"}
      -> {"url": <presigned GET URL>}

  {"mode": "request", "op", "params", "region", "endpoint"?, "style",
   "access_key", "secret_key", "token"?, "time"}
      -> {"method", "url", "headers": [[name, value], ...], "body_hex"}
     the request botocore's client sends for the operation (captured before
     it goes out; nothing is sent)

  {"mode": "verify", "method", "url", "headers": [[name, value], ...],
   "body_hex", "region", "access_key", "secret_key", "token"?, "time"}
      -> {"authorization"}
     botocore's Authorization header for exactly that request, signing the
     given headers (and Host)

Debian's awscli carries botocore inside the awscli package; a stand-alone
botocore is used when that is what is installed.
"""
import datetime
import json
import sys

try:
    import awscli  # noqa: F401  (makes its bundled botocore importable)
except ImportError:
    pass
import botocore.auth
import botocore.session
from botocore.awsrequest import AWSRequest, AWSResponse
from botocore.config import Config
from botocore.credentials import Credentials

_frozen = [datetime.datetime(2024, 5, 1, 12, 0, 0)]


class _FrozenDateTime(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return _frozen[0]

    @classmethod
    def now(cls, tz=None):
        if tz is None:
            return _frozen[0]
        return _frozen[0].replace(tzinfo=datetime.timezone.utc).astimezone(tz)


botocore.auth.datetime.datetime = _FrozenDateTime


def freeze(case):
    _frozen[0] = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")


class _RawBody:
    def __init__(self, data=b""):
        self._data = data

    def stream(self, **_):
        yield self._data

    def read(self, *_):
        data, self._data = self._data, b""
        return data


def client_for(case, session):
    config = Config(
        signature_version="s3v4",
        s3={"addressing_style": case.get("style", "auto")},
        retries={"max_attempts": 1},
    )
    return session.create_client(
        "s3",
        region_name=case["region"],
        endpoint_url=case.get("endpoint"),
        aws_access_key_id=case["access_key"],
        aws_secret_access_key=case["secret_key"],
        aws_session_token=case.get("token"),
        config=config,
    )


def header_text(v):
    return v.decode("utf-8") if isinstance(v, bytes) else str(v)


def presign(case, session):
    client = client_for(case, session)
    url = client.generate_presigned_url(
        "get_object",
        Params={"Bucket": case["bucket"], "Key": case["key"]},
        ExpiresIn=case["expires"],
    )
    return {"url": url}


def request(case, session):
    client = client_for(case, session)
    captured = {}

    def before_send(request, **_):
        captured["request"] = request
        return AWSResponse(request.url, 200, {}, _RawBody(b""))

    client.meta.events.register("before-send", before_send)
    try:
        getattr(client, case["op"])(**case["params"])
    except Exception:  # the empty answer may not parse; the request is what counts
        pass
    r = captured["request"]
    body = r.body or b""
    if hasattr(body, "read"):
        body = body.read()
    if isinstance(body, str):
        body = body.encode("utf-8")
    return {
        "method": r.method,
        "url": r.url,
        "headers": [[k, header_text(v)] for k, v in r.headers.items()],
        "body_hex": body.hex(),
    }


def verify(case):
    creds = Credentials(case["access_key"], case["secret_key"], case.get("token"))
    req = AWSRequest(
        method=case["method"],
        url=case["url"],
        headers={k: v for k, v in case["headers"]},
        data=bytes.fromhex(case.get("body_hex", "")),
    )
    botocore.auth.S3SigV4Auth(creds, "s3", case["region"]).add_auth(req)
    return {"authorization": header_text(req.headers["Authorization"])}


def main():
    cases = json.load(sys.stdin)
    session = botocore.session.Session()
    out = []
    for case in cases:
        freeze(case)
        mode = case["mode"]
        if mode == "presign":
            out.append(presign(case, session))
        elif mode == "request":
            out.append(request(case, session))
        elif mode == "verify":
            out.append(verify(case))
        else:
            raise SystemExit("unknown mode " + mode)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
