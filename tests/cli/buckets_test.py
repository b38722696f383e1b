#!/usr/bin/env python3
"""cirrola buckets prints bucket names from the storage service as ls prints
item names: on a terminal with control characters masked, so that a name
cannot steer the terminal; into a pipe exactly as they are. The service is a
scripted server whose bucket list holds such names."""

import http.server
import os
import pty
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from fixture_http import QuietHandler  # noqa: E402

CLIENT = os.environ.get("CIRROLA_BIN", "")
# (name in the bucket list, as shown on a terminal)
NAMES = [
    (b"plain-bucket", b"plain-bucket"),
    (b"esc\x1b[2Jclear", b"esc?[2Jclear"),
    (b"del\x7fname", b"del?name"),
    (b"csi\xc2\x9bname", b"csi?name"),
]


class BucketList(QuietHandler):
    content_type = "application/xml"

    def do_GET(self):
        entries = b"".join(b"<Bucket><Name>%s</Name><CreationDate>2020-01-01T00:00:00.000Z"
                           b"</CreationDate></Bucket>" % name for name, _ in NAMES)
        self.answer(200, b'<?xml version="1.0" encoding="UTF-8"?><ListAllMyBucketsResult>'
                         b"<Owner><ID>owner</ID></Owner><Buckets>" + entries +
                    b"</Buckets></ListAllMyBucketsResult>")


class BucketsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), BucketList)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.env = dict(os.environ, CIRROLA_S3_ENDPOINT="127.0.0.1:%d" % cls.server.server_address[1],
                       CIRROLA_SECRET_KEY="secret")

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def run_client(self, stdout):
        return subprocess.run([CLIENT, "buckets", "--access-key", "AK"], env=self.env,
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                              timeout=60)

    def test_names_on_a_terminal_are_masked(self):
        master, slave = pty.openpty()
        try:
            r = self.run_client(slave)
            os.close(slave)
            slave = -1
            out = b""
            while True:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                out += chunk
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        self.assertEqual(0, r.returncode, r.stderr)
        lines = out.replace(b"\r\n", b"\n").split(b"\n")[:-1]
        self.assertEqual(sorted(shown for _, shown in NAMES), lines)

    def test_names_into_a_pipe_are_exact(self):
        r = self.run_client(subprocess.PIPE)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(sorted(name for name, _ in NAMES), r.stdout.split(b"\n")[:-1])


if __name__ == "__main__":
    if not CLIENT:
        sys.exit("CIRROLA_BIN is not set")
    unittest.main()
