#!/usr/bin/env python3
"""Minimal S3 client with signature V2, for checking the test gateway by hand.

    s3v2.py METHOD PATH [--body FILE|-] [--header 'Name: value'] [--raw]

PATH is sent as given (already percent-encoded, e.g. "/bucket//docs/a%20b.txt",
query string allowed).  The endpoint and keys come from CIRROLA_TEST_S3_ENDPOINT,
CIRROLA_TEST_ACCESS_KEY and CIRROLA_TEST_SECRET_KEY.  Prints the status line,
the response headers and the body; exits 0 for 2xx answers.
"""
import base64
import email.utils
import hashlib
import hmac
import os
import socket
import sys
import urllib.parse

# Sub-resources that take part in the V2 string to sign.
SUBRESOURCES = {
    "acl", "cors", "delete", "lifecycle", "location", "logging", "notification",
    "partNumber", "policy", "requestPayment", "tagging", "torrent", "uploadId",
    "uploads", "versionId", "versioning", "versions", "website",
    "response-cache-control", "response-content-disposition",
    "response-content-encoding", "response-content-language",
    "response-content-type", "response-expires",
}


def canonical_resource(path):
    p, _, q = path.partition("?")
    if not q:
        return p
    keep = []
    for part in q.split("&"):
        name, eq, value = part.partition("=")
        if name in SUBRESOURCES:
            keep.append((name, urllib.parse.unquote(value) if eq else None))
    keep.sort()
    if not keep:
        return p
    return p + "?" + "&".join(n if v is None else n + "=" + v for n, v in keep)


def sign(secret, method, path, headers):
    low = {k.lower(): v for k, v in headers.items()}
    amz = sorted((k, v.strip()) for k, v in low.items() if k.startswith("x-amz-"))
    sts = "\n".join([
        method,
        low.get("content-md5", ""),
        low.get("content-type", ""),
        low.get("date", ""),
    ]) + "\n"
    sts += "".join(f"{k}:{v}\n" for k, v in amz)
    sts += canonical_resource(path)
    mac = hmac.new(secret.encode(), sts.encode(), hashlib.sha1).digest()
    return base64.b64encode(mac).decode()


def request(method, path, body=b"", extra=None, raw=False):
    host = os.environ["CIRROLA_TEST_S3_ENDPOINT"]
    access = os.environ["CIRROLA_TEST_ACCESS_KEY"]
    secret = os.environ["CIRROLA_TEST_SECRET_KEY"]
    headers = {"Host": host, "Date": email.utils.formatdate(usegmt=True)}
    headers.update(extra or {})
    headers["Authorization"] = f"AWS {access}:{sign(secret, method, path, headers)}"
    if body or method in ("PUT", "POST"):
        headers["Content-Length"] = str(len(body))
    hname, _, port = host.rpartition(":")
    s = socket.create_connection((hname, int(port)), timeout=30)
    head = f"{method} {path} HTTP/1.1\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    head += "Connection: close\r\n\r\n"
    s.sendall(head.encode() + body)
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    if raw:
        return data
    status = data.split(b"\r\n", 1)[0].decode()
    return status, data


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    method, path = args[0], args[1]
    body, extra = b"", {}
    i = 2
    while i < len(args):
        if args[i] == "--body":
            body = sys.stdin.buffer.read() if args[i + 1] == "-" else open(args[i + 1], "rb").read()
            i += 2
        elif args[i] == "--header":
            k, _, v = args[i + 1].partition(":")
            extra[k.strip()] = v.strip()
            i += 2
        else:
            print(f"unknown argument {args[i]}", file=sys.stderr)
            return 2
    status, data = request(method, path, body, extra)
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.write(b"\n")
    code = status.split(" ")[1] if " " in status else "0"
    return 0 if code.startswith("2") else 1


if __name__ == "__main__":
    sys.exit(main())
