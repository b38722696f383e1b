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
import os
import sys
import urllib.parse

# The scripted servers' shared pieces live with the other fixtures.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "fixtures"))
import fixture_http  # noqa: E402


def main():
    port_file, email, password, access, secret, bucket = sys.argv[1:7]
    lifetime = float(sys.argv[7]) if len(sys.argv) > 7 else 300.0

    class Handler(fixture_http.QuietHandler):
        content_type = "text/plain"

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

    fixture_http.serve(Handler, port_file, lifetime)


if __name__ == "__main__":
    main()
