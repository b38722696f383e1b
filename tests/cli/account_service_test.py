#!/usr/bin/env python3
"""Tests of the account service stand-in (tools/account_service.py): the
stored hash (checked with the openssl command line), the file's mode, the
answers of the sign-in page, password changes without a restart, the help
page and the refusal of oversized requests."""

import base64
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

TOOLS = os.environ.get("TOOLS_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
SERVICE = os.path.join(TOOLS, "account_service.py")

PASSWORD = "pä ss&=%+word"
SECRET = "SeCrEtKeY0123456789abcdefghijklmnopqrstu"


def run(args, stdin=""):
    return subprocess.run([sys.executable, SERVICE] + args, input=stdin.encode("utf-8"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class StandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.accounts = os.path.join(cls.dir.name, "accounts.json")
        r = run(["add", "--accounts", cls.accounts, "--email", "User+x@Example.test",
                 "--access", "AKIDTEST", "--bucket", "bucket-one"], PASSWORD + "\n" + SECRET + "\n")
        assert r.returncode == 0, r.stderr
        port_file = os.path.join(cls.dir.name, "port")
        cls.server = subprocess.Popen(
            [sys.executable, SERVICE, "serve", "--accounts", cls.accounts, "--port", "0",
             "--port-file", port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(port_file) as f:
            cls.base = "http://127.0.0.1:%d" % int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.server.send_signal(signal.SIGTERM)
        try:
            cls.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.server.kill()
            cls.server.wait(timeout=10)
        cls.dir.cleanup()

    def post(self, body):
        req = urllib.request.Request(self.base + "/tools/authentify.htm", data=body, method="POST")
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def sign_in(self, email, password):
        return self.post(urllib.parse.urlencode({"email": email, "password": password}).encode())

    def test_account_file_is_private_and_holds_no_password(self):
        mode = stat.S_IMODE(os.stat(self.accounts).st_mode)
        self.assertEqual(0o600, mode)
        with open(self.accounts, "rb") as f:
            content = f.read()
        self.assertNotIn(PASSWORD.encode("utf-8"), content)

    def test_stored_hash_matches_openssl(self):
        import json
        with open(self.accounts) as f:
            stored = json.load(f)["accounts"]["user+x@example.test"]["password_hash"]
        name, iterations, salt, digest = stored.split("$")
        self.assertEqual("pbkdf2_sha256", name)
        self.assertGreaterEqual(int(iterations), 200000)
        salt = base64.b64decode(salt)
        self.assertGreaterEqual(len(salt), 16)
        out = subprocess.run(
            ["openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256",
             "-kdfopt", "pass:" + PASSWORD, "-kdfopt", "hexsalt:" + salt.hex(),
             "-kdfopt", "iter:" + iterations, "PBKDF2"],
            stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode().strip()
        self.assertEqual(out.replace(":", "").lower(), base64.b64decode(digest).hex())

    def test_answers(self):
        good = (" true\naccess=AKIDTEST secret=%s bucket_name=bucket-one\n" % SECRET).encode()
        cases = [
            ("User+x@Example.test", PASSWORD, good),
            ("user+x@example.test", PASSWORD, good),      # addresses ignore letter case
            ("user+x@example.test", PASSWORD + "x", b" false\n"),
            ("user+x@example.test", "", b" false\n"),
            ("nobody@example.test", PASSWORD, b" false\n"),
        ]
        for email, password, want in cases:
            status, body = self.sign_in(email, password)
            self.assertEqual(200, status)
            self.assertEqual(want, body, (email, password))

    def test_malformed_requests_are_refused(self):
        self.assertEqual(b" false\n", self.post(b"email=a&email=b&password=x")[1])
        self.assertEqual(b" false\n", self.post(b"garbage")[1])
        status, _ = self.post(b"x" * (70 * 1024))
        self.assertEqual(413, status)
        req = urllib.request.Request(self.base + "/tools/other.htm", data=b"a=b", method="POST")
        with self.assertRaises(urllib.error.HTTPError) as e:
            urllib.request.urlopen(req, timeout=30)
        self.assertEqual(404, e.exception.code)

    def test_help_page(self):
        with urllib.request.urlopen(self.base + "/help/", timeout=30) as r:
            self.assertEqual(200, r.status)
            self.assertIn(b"Tavix File Browser", r.read())

    def test_set_password_applies_without_restart(self):
        r = run(["add", "--accounts", self.accounts, "--email", "second@example.test",
                 "--access", "AK2", "--bucket", "b2"], "first\nSK2\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertTrue(self.sign_in("second@example.test", "first")[1].startswith(b" true"))
        r = run(["set-password", "--accounts", self.accounts, "--email", "second@example.test"],
                "second pw\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(b" false\n", self.sign_in("second@example.test", "first")[1])
        self.assertTrue(self.sign_in("second@example.test", "second pw")[1].startswith(b" true"))
        # An existing account is not replaced by add.
        r = run(["add", "--accounts", self.accounts, "--email", "second@example.test",
                 "--access", "AK3", "--bucket", "b3"], "x\ny\n")
        self.assertEqual(1, r.returncode)
        self.assertEqual(0o600, stat.S_IMODE(os.stat(self.accounts).st_mode))

    def test_values_with_white_space_are_refused(self):
        r = run(["add", "--accounts", self.accounts, "--email", "third@example.test",
                 "--access", "AK 3", "--bucket", "b3"], "pw\nsk\n")
        self.assertEqual(2, r.returncode)


if __name__ == "__main__":
    unittest.main()
