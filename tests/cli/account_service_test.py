#!/usr/bin/env python3
"""Tests of the account service stand-in (tools/account_service.py): the
stored hash (checked with the openssl command line), the file's mode, the
answers of the sign-in page, password changes without a restart, the help
page, the refusal of oversized requests, and the server's limits: silent
connections time out, the worker threads are bounded, the listen backlog takes
a burst, and control characters never reach the log raw."""

import base64
import os
import signal
import socket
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


def start_server(accounts, port_file, extra=(), log=subprocess.DEVNULL):
    server = subprocess.Popen(
        [sys.executable, SERVICE, "serve", "--accounts", accounts, "--port", "0",
         "--port-file", port_file] + list(extra), stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.monotonic() + 20
    while not os.path.exists(port_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(port_file) as f:
        return server, int(f.read())


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait(timeout=10)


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
        cls.server, port = start_server(cls.accounts, os.path.join(cls.dir.name, "port"))
        cls.base = "http://127.0.0.1:%d" % port

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)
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

    def test_a_hash_put_back_brings_the_old_password_back(self):
        email = "fourth@example.test"
        r = run(["add", "--accounts", self.accounts, "--email", email, "--access", "AK4",
                 "--bucket", "b4"], "old pw\nSK4\n")
        self.assertEqual(0, r.returncode, r.stderr)
        r = run(["password-hash", "--accounts", self.accounts, "--email", email])
        self.assertEqual(0, r.returncode, r.stderr)
        before = r.stdout.decode()
        run(["set-password", "--accounts", self.accounts, "--email", email], "new pw\n")
        # Only a hash is taken back, never a password as such.
        r = run(["set-hash", "--accounts", self.accounts, "--email", email], "old pw\n")
        self.assertEqual(2, r.returncode)
        self.assertTrue(self.sign_in(email, "new pw")[1].startswith(b" true"))
        r = run(["set-hash", "--accounts", self.accounts, "--email", email], before)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(b" false\n", self.sign_in(email, "new pw")[1])
        self.assertTrue(self.sign_in(email, "old pw")[1].startswith(b" true"))
        self.assertEqual(1, run(["set-hash", "--accounts", self.accounts, "--email",
                                 "nobody@example.test"], before).returncode)

    def test_values_with_white_space_are_refused(self):
        r = run(["add", "--accounts", self.accounts, "--email", "third@example.test",
                 "--access", "AK 3", "--bucket", "b3"], "pw\nsk\n")
        self.assertEqual(2, r.returncode)


class ServerLimitsTest(unittest.TestCase):
    """A server with a short connection timeout and few workers."""
    TIMEOUT = 1
    THREADS = 3

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.accounts = os.path.join(cls.dir.name, "accounts.json")
        r = run(["add", "--accounts", cls.accounts, "--email", "limits@example.test",
                 "--access", "AKLIMITS", "--bucket", "bucket-limits"], "pw\nsk\n")
        assert r.returncode == 0, r.stderr
        cls.log_path = os.path.join(cls.dir.name, "log")
        cls.log = open(cls.log_path, "wb")
        cls.server, cls.port = start_server(
            cls.accounts, os.path.join(cls.dir.name, "port"),
            ["--timeout", str(cls.TIMEOUT), "--threads", str(cls.THREADS)], cls.log)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.server)
        cls.log.close()
        cls.dir.cleanup()

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        self.addCleanup(s.close)
        return s

    def exchange(self, raw):
        s = self.connect()
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk

    def sign_in_answer(self):
        body = b"email=limits%40example.test&password=pw"
        return self.exchange(b"POST /tools/authentify.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n"
                             % len(body) + body)

    def server_threads(self):
        with open("/proc/%d/status" % self.server.pid) as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
        raise AssertionError("no thread count")

    def test_silent_connections_are_closed(self):
        for partial in (b"", b"POST /tools/authentify.htm HTTP/1.0\r\nContent-Length: 50\r\n\r\nemail="):
            s = self.connect()
            s.sendall(partial)
            start = time.monotonic()
            while s.recv(65536):
                pass
            self.assertLess(time.monotonic() - start, self.TIMEOUT + 3, partial)

    def test_threads_are_bounded_and_the_service_stays_up(self):
        idle = [self.connect() for _ in range(4 * self.THREADS)]
        time.sleep(0.5)
        # The accepting thread and the workers; no thread per connection.
        self.assertLessEqual(self.server_threads(), self.THREADS + 1)
        start = time.monotonic()
        self.assertIn(b" true\naccess=AKLIMITS", self.sign_in_answer())
        # The idle connections time out a pool at a time.
        self.assertLess(time.monotonic() - start, 4 * (self.TIMEOUT + 1) + 5)
        for s in idle:
            s.close()

    def test_listen_backlog_takes_a_burst(self):
        out = subprocess.run(["ss", "-ltnH", "sport = :%d" % self.port], stdout=subprocess.PIPE,
                             check=True, timeout=30).stdout.decode().split()
        # State, Recv-Q, then Send-Q: the backlog of a listening socket.
        self.assertGreaterEqual(int(out[2]), 128, out)

    def test_control_characters_are_escaped_in_the_log(self):
        self.exchange(b"GET /\x1b[31mred\x07\\x1b HTTP/1.0\r\n\r\n")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open(self.log_path, "rb") as f:
                log = f.read()
            if b"red" in log:
                break
            time.sleep(0.05)
        self.assertIn(b"/\\x1b[31mred\\x07\\\\x1b", log)
        for byte in log.replace(b"\n", b""):
            self.assertTrue(0x20 <= byte != 0x7F, log)


if __name__ == "__main__":
    unittest.main()
