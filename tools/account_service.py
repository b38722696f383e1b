#!/usr/bin/env python3
"""Local stand-in of the Tavix account service.

Serves, on 127.0.0.1 only:
  POST /tools/authentify.htm   form fields email and password; answers
                               " true\\naccess=AK secret=SK bucket_name=BUCKET\\n"
                               for a known account and its password, else " false\\n"
  GET  /help/                  a short help page (the program's help address)

Accounts live in a JSON file (mode 0600) that holds, per e-mail address, a
salted PBKDF2-HMAC-SHA256 hash of the password (never the password), the
account's S3 access key ID, its S3 secret key (the service must hand it out)
and its bucket name. The file is read again whenever it changes, so the
management commands below take effect without a restart.

Usage:
  account_service.py serve --accounts FILE [--port 7479] [--timeout 10] [--threads 16]
  account_service.py add --accounts FILE --email EMAIL --access KEY --bucket NAME
        (reads two lines from standard input: the password, then the secret key)
  account_service.py set-password --accounts FILE --email EMAIL
        (reads the new password from the first line of standard input)
  account_service.py check --accounts FILE --email EMAIL
        (exit 0 when the password on standard input matches)
  account_service.py has --accounts FILE --email EMAIL   (exit 0 when known)
  account_service.py show --accounts FILE --email EMAIL  (access key and bucket)
  account_service.py password-hash --accounts FILE --email EMAIL
        (the stored hash of the password, to put back later with set-hash)
  account_service.py set-hash --accounts FILE --email EMAIL
        (reads a hash that password-hash printed from standard input)

Secrets are never taken from the command line.

The server answers with a fixed number of worker threads (--threads); a
connection that sends nothing for --timeout seconds is closed, so idle or
slow clients cannot hold the workers; further connections wait in a listen
backlog deep enough for a burst of sign-ins. Control characters from
requests are escaped in the log.
"""

import argparse
import base64
import fcntl
import hashlib
import hmac
import http.server
import json
import os
import queue
import secrets
import socketserver
import sys
import threading
import urllib.parse

HASH_NAME = "pbkdf2_sha256"
ITERATIONS = 310000
SALT_BYTES = 16
MAX_BODY = 64 * 1024
MAX_FIELD = 4096
DEFAULT_TIMEOUT = 10.0
DEFAULT_THREADS = 16
LISTEN_BACKLOG = 128

HELP_PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tavix File Browser help</title></head>
<body>
<h1>Tavix File Browser</h1>
<p>Sign in with the e-mail address and password of your storage account. The
left pane shows your folders, the right pane the files of the selected folder.
Copy files in and out with the clipboard or by dragging; double-click a file to
open it; rename, delete and create folders from the menus.</p>
<p>This page is served by the local sandbox's stand-in of the account service.</p>
</body></html>
"""


# ------------------------------------------------------------------ hashing

def hash_password(password, salt=None, iterations=ITERATIONS):
    if salt is None:
        salt = secrets.token_bytes(SALT_BYTES)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations)
    return "%s$%d$%s$%s" % (HASH_NAME, iterations,
                            base64.b64encode(salt).decode("ascii"),
                            base64.b64encode(digest).decode("ascii"))


def verify_password(password, stored):
    try:
        name, iterations, salt, digest = stored.split("$")
        if name != HASH_NAME:
            return False
        iterations = int(iterations)
        salt = base64.b64decode(salt)
        digest = base64.b64decode(digest)
    except (ValueError, AttributeError):
        return False
    candidate = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations)
    return hmac.compare_digest(candidate, digest)


# A hash to check against for unknown addresses, so that the answer takes as
# long as for a known one.
_DUMMY_HASH = hash_password(secrets.token_hex(16))


# ------------------------------------------------------------------ account file

def _lock(path):
    fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def _unlock(fd):
    fcntl.flock(fd, fcntl.LOCK_UN)
    os.close(fd)


def load_accounts(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            data = json.load(f)
    except FileNotFoundError:
        return {}
    accounts = data.get("accounts", {}) if isinstance(data, dict) else {}
    return accounts if isinstance(accounts, dict) else {}


def save_accounts(path, accounts):
    directory = os.path.dirname(os.path.abspath(path))
    tmp = os.path.join(directory, ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump({"accounts": accounts}, f, indent=2, sort_keys=True)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def normalise_email(email):
    return email.strip().lower()


def valid_value(text):
    # Values of the answer must not hold white space (the client splits on it).
    return bool(text) and not any(c.isspace() for c in text) and len(text) <= MAX_FIELD


class AccountStore:
    """The account file, read again when its modification time changes."""

    def __init__(self, path):
        self.path = path
        self._stamp = None
        self._accounts = {}
        self._guard = threading.Lock()

    def get(self, email):
        with self._guard:
            try:
                st = os.stat(self.path)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except FileNotFoundError:
                stamp = None
            if stamp != self._stamp:
                self._accounts = load_accounts(self.path) if stamp else {}
                self._stamp = stamp
            return self._accounts.get(normalise_email(email))


# ------------------------------------------------------------------ server

class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TavixAccountStandIn/1.0"
    store = None  # set by serve()

    def log_message(self, fmt, *args):
        # Request lines only; bodies (with passwords) are never logged.
        sys.stderr.write("%s - %s\n" % (self.log_date_time_string(),
                                        escape_controls(fmt % args)))

    def _send(self, code, body, content_type="text/plain; charset=utf-8"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/help", "/help/", "/help/index.html"):
            if path == "/help":
                self.send_response(301)
                self.send_header("Location", "/help/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self._send(200, HELP_PAGE, "text/html; charset=utf-8")
            return
        self._send(404, b"not found\n")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path != "/tools/authentify.htm":
            self._send(404, b"not found\n")
            return
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            self._send(411, b" false\n")
            return
        if length < 0 or length > MAX_BODY:
            self._send(413, b" false\n")
            return
        body = self.rfile.read(length)
        try:
            fields = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True,
                                           strict_parsing=False, errors="strict")
        except (UnicodeDecodeError, ValueError):
            self._send(200, b" false\n")
            return
        email = fields.get("email", [""])
        password = fields.get("password", [""])
        if len(email) != 1 or len(password) != 1:
            self._send(200, b" false\n")
            return
        email, password = email[0], password[0]
        account = self.store.get(email) if email and len(email) <= MAX_FIELD else None
        if account is None or not password or len(password) > MAX_FIELD:
            verify_password(password[:MAX_FIELD], _DUMMY_HASH)
            self._send(200, b" false\n")
            return
        if not verify_password(password, account.get("password_hash", "")):
            self._send(200, b" false\n")
            return
        answer = " true\naccess=%s secret=%s bucket_name=%s\n" % (
            account["access"], account["secret"], account["bucket"])
        self._send(200, answer.encode("utf-8"))


def escape_controls(text):
    """The text with control characters (and backslashes) written as escapes,
    so that what a client sends cannot steer the terminal that shows the log
    or forge log lines."""
    out = []
    for c in text:
        code = ord(c)
        if c == "\\":
            out.append("\\\\")
        elif code < 0x20 or 0x7F <= code < 0xA0:
            out.append("\\x%02x" % code)
        else:
            out.append(c)
    return "".join(out)


class Server(socketserver.TCPServer):
    """HTTP server with a fixed pool of worker threads. The accepting thread
    waits for a free worker before it accepts the next connection; until
    then connections queue in the listen backlog."""
    allow_reuse_address = True
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, handler, threads, timeout):
        self.connection_timeout = timeout
        self._free = threading.Semaphore(threads)
        self._work = queue.Queue()
        super().__init__(address, handler)
        for _ in range(threads):
            threading.Thread(target=self._worker, daemon=True).start()

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def get_request(self):
        # A free worker first: the connection stays in the backlog until then.
        self._free.acquire()
        try:
            connection, address = super().get_request()
        except BaseException:
            self._free.release()
            raise
        connection.settimeout(self.connection_timeout)
        return connection, address

    def handle_error(self, request, client_address):
        # A client that went quiet or away is no error of ours.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        self._work.put((request, client_address))

    def _worker(self):
        while True:
            request, client_address = self._work.get()
            try:
                self.finish_request(request, client_address)
            except Exception:
                self.handle_error(request, client_address)
            finally:
                self.shutdown_request(request)
                self._free.release()


def serve(args):
    if args.timeout <= 0 or args.threads < 1:
        sys.stderr.write("account_service: --timeout and --threads must be positive\n")
        return 2
    Handler.store = AccountStore(args.accounts)
    httpd = Server(("127.0.0.1", args.port), Handler, args.threads, args.timeout)
    sys.stderr.write("account service stand-in on http://127.0.0.1:%d/ (accounts in %s)\n"
                     % (httpd.server_address[1], args.accounts))
    sys.stderr.flush()
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % httpd.server_address[1])
        os.replace(args.port_file + ".tmp", args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        httpd.server_close()
    return 0


# ------------------------------------------------------------------ management

def read_lines(count):
    lines = []
    for _ in range(count):
        line = sys.stdin.readline()
        if not line:
            break
        lines.append(line.rstrip("\r\n"))
    return lines


def cmd_add(args):
    lines = read_lines(2)
    if len(lines) != 2 or not lines[0] or not lines[1]:
        sys.stderr.write("account_service: give the password and the secret key on standard input\n")
        return 2
    password, secret = lines
    for name, value in (("access key", args.access), ("bucket", args.bucket),
                        ("secret key", secret)):
        if not valid_value(value):
            sys.stderr.write("account_service: bad %s\n" % name)
            return 2
    email = normalise_email(args.email)
    if not email or any(c.isspace() for c in email):
        sys.stderr.write("account_service: bad e-mail address\n")
        return 2
    fd = _lock(args.accounts)
    try:
        accounts = load_accounts(args.accounts)
        if email in accounts and not args.replace:
            sys.stderr.write("account_service: %s already exists\n" % email)
            return 1
        accounts[email] = {
            "password_hash": hash_password(password),
            "access": args.access,
            "secret": secret,
            "bucket": args.bucket,
        }
        save_accounts(args.accounts, accounts)
    finally:
        _unlock(fd)
    return 0


def store_hash(args, password_hash):
    email = normalise_email(args.email)
    fd = _lock(args.accounts)
    try:
        accounts = load_accounts(args.accounts)
        if email not in accounts:
            sys.stderr.write("account_service: no account %s\n" % email)
            return 1
        accounts[email]["password_hash"] = password_hash
        save_accounts(args.accounts, accounts)
    finally:
        _unlock(fd)
    return 0


def cmd_set_password(args):
    lines = read_lines(1)
    if len(lines) != 1 or not lines[0]:
        sys.stderr.write("account_service: give the new password on standard input\n")
        return 2
    return store_hash(args, hash_password(lines[0]))


def cmd_password_hash(args):
    account = load_accounts(args.accounts).get(normalise_email(args.email))
    if account is None:
        sys.stderr.write("account_service: no account %s\n" % args.email)
        return 1
    print(account.get("password_hash", ""))
    return 0


def cmd_set_hash(args):
    lines = read_lines(1)
    if len(lines) != 1 or len(lines[0].split("$")) != 4 or not lines[0].startswith(HASH_NAME + "$"):
        sys.stderr.write("account_service: give a password hash on standard input\n")
        return 2
    return store_hash(args, lines[0])


def cmd_check(args):
    lines = read_lines(1)
    account = load_accounts(args.accounts).get(normalise_email(args.email))
    if account is None or len(lines) != 1:
        return 1
    return 0 if verify_password(lines[0], account.get("password_hash", "")) else 1


def cmd_has(args):
    return 0 if normalise_email(args.email) in load_accounts(args.accounts) else 1


def cmd_show(args):
    account = load_accounts(args.accounts).get(normalise_email(args.email))
    if account is None:
        sys.stderr.write("account_service: no account %s\n" % args.email)
        return 1
    print("access=%s bucket=%s" % (account["access"], account["bucket"]))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description="Local stand-in of the Tavix account service")
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("serve")
    p.add_argument("--accounts", required=True)
    p.add_argument("--port", type=int, default=7479, help="0 picks a free port")
    p.add_argument("--port-file", help="write the port in use to this file")
    p.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                   help="seconds a connection may stay silent")
    p.add_argument("--threads", type=int, default=DEFAULT_THREADS,
                   help="worker threads (connections served at once)")
    p.set_defaults(func=serve)

    p = sub.add_parser("add")
    p.add_argument("--accounts", required=True)
    p.add_argument("--email", required=True)
    p.add_argument("--access", required=True)
    p.add_argument("--bucket", required=True)
    p.add_argument("--replace", action="store_true")
    p.set_defaults(func=cmd_add)

    for name, func in (("set-password", cmd_set_password), ("check", cmd_check),
                       ("has", cmd_has), ("show", cmd_show),
                       ("password-hash", cmd_password_hash), ("set-hash", cmd_set_hash)):
        p = sub.add_parser(name)
        p.add_argument("--accounts", required=True)
        p.add_argument("--email", required=True)
        p.set_defaults(func=func)

    args = parser.parse_args(argv)
    os.umask(0o077)
    return args.func(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
