"""A loopback SMTP server for the SMTP tool's tests (aiosmtpd).

Modes: plain (no TLS), starttls (TLS offered through STARTTLS), ssl (TLS
from the first byte). Every login attempt and every message is appended to
the record file as one JSON line, with whether the session was encrypted.
"""
import argparse
import asyncio
import json
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["plain", "starttls", "ssl"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--reply", default="250 OK")
    p.add_argument("--record", required=True)
    a = p.parse_args()

    def record(event):
        with open(a.record, "a") as f:
            f.write(json.dumps(event) + "\n")

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            record({"event": "data", "mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                    "content": envelope.content.decode("utf-8", "replace"), "tls": session.ssl is not None})
            return a.reply

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode() if auth_data.login else ""
        password = auth_data.password.decode() if auth_data.password else ""
        ok = login == a.user and password == a.password
        record({"event": "auth", "mechanism": mechanism, "login": login, "password": password,
                "tls": session.ssl is not None, "ok": ok})
        return AuthResult(success=ok, handled=False)

    context = None
    if a.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)
    kwargs = {}
    if a.user:
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if a.mode == "starttls":
        kwargs.update(tls_context=context, require_starttls=False)
    controller = Controller(Handler(), hostname="127.0.0.1", port=a.port,
                            ssl_context=context if a.mode == "ssl" else None, **kwargs)
    controller.start()
    print("ready", flush=True)
    try:
        asyncio.get_event_loop().run_forever()
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
