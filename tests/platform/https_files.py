#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 for the updater's tests; /to?ADDRESS
redirects to the percent-encoded ADDRESS.

    https_files.py FOLDER CERT KEY

Prints "PORT <n>" once listening, then serves until killed.
"""
import functools
import http.server
import ssl
import sys
import urllib.parse


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        # "/to?ADDRESS" redirects to the percent-encoded ADDRESS.
        if self.path.startswith("/to?"):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path[4:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


def main():
    folder, cert, key = sys.argv[1:4]
    handler = functools.partial(Quiet, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
