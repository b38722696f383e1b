#!/usr/bin/env python3
"""Stand-in for the account service's sign-in page, for the desktop program's
operation tests.

Answers POST /tools/authentify.htm: when the form's email and password equal
the given ones, with " true" and a line with the access, secret and
bucket_name values; otherwise with a refusal (" false"). Any other path gets
404. Binds 127.0.0.1 on a free port and writes the port number to PORT_FILE
once it listens. Ends by itself after LIFETIME seconds in case the test that
started it could not stop it.

Usage: ops_account_service.py PORT_FILE EMAIL PASSWORD ACCESS SECRET BUCKET [LIFETIME]
"""
import http.server
import os
import sys
import threading
import urllib.parse


def main():
    port_file, email, password, access, secret, bucket = sys.argv[1:7]
    lifetime = float(sys.argv[7]) if len(sys.argv) > 7 else 300.0

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body):
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            if self.path != "/tools/authentify.htm":
                self.answer(404, b"not found")
                return
            form = urllib.parse.parse_qs(body.decode("ascii", "replace"), keep_blank_values=True,
                                         encoding="utf-8")
            if form.get("email") == [email] and form.get("password") == [password]:
                text = " true\naccess=%s secret=%s bucket_name=%s" % (access, secret, bucket)
                self.answer(200, text.encode("utf-8"))
            else:
                self.answer(200, b" false\n")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, port_file)
    timer = threading.Timer(lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
