"""A loopback SMTP server for the SMTP tool's tests (aiosmtpd).

Modes: plain (no TLS), starttls (TLS offered through STARTTLS), ssl (TLS
from the first byte), refuse (greets with --greeting and closes). Replies
to MAIL FROM and RCPT TO may be set ({password} and {plain} in them become
the password and the base64 of a PLAIN login with it, as a server that
echoes a login would send them). Every login attempt and every message is appended to
the record file as one JSON line, with whether the session was encrypted.
"""
import argparse
import asyncio
import base64
import json
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["plain", "starttls", "ssl", "refuse"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--reply", default="250 OK")
    p.add_argument("--record", required=True)
    p.add_argument("--mail-reply")
    p.add_argument("--rcpt-reply")
    p.add_argument("--greeting", default="554 5.3.2 No service here")
    p.add_argument("--auth-only-after-tls", action="store_true")
    a = p.parse_args()

    if a.mode == "refuse":
        listener = socket.create_server(("127.0.0.1", a.port))
        print("ready", flush=True)
        while True:
            conn, _ = listener.accept()
            conn.sendall(a.greeting.encode() + b"\r\n")
            conn.close()

    def echoed(text):
        plain = base64.b64encode(b"\0" + (a.user or "").encode() + b"\0" + (a.password or "").encode()).decode()
        return text.replace("{password}", a.password or "").replace("{plain}", plain)

    def record(event):
        with open(a.record, "a") as f:
            f.write(json.dumps(event) + "\n")

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if a.mail_reply:
                return echoed(a.mail_reply)
            envelope.mail_from = address
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if a.rcpt_reply:
                return echoed(a.rcpt_reply)
            envelope.rcpt_tos.append(address)
            return "250 OK"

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
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=a.auth_only_after_tls)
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
