#!/usr/bin/env python3
"""Small S3 client with signature version 2 ("Authorization: AWS"), for a
local S3 service: the sandbox makes its buckets with it, the tests their
buckets and raw requests.

Usage:
  s3v2.py [--endpoint HOST:PORT] [--access-key KEY] [--secret-stdin] COMMAND ...
  Commands:
    create BUCKET     make the bucket (one that is already ours counts as made)
    exists BUCKET     exit 0 when the bucket is there
    destroy BUCKET    delete every object of the bucket, then the bucket
    request METHOD PATH [--body FILE|-] [--header 'Name: value']...
                      send one request; PATH is sent as given (already
                      percent-encoded, query allowed); prints the status
                      line, the headers and the body

The endpoint, access key and secret key default to CIRROLA_TEST_S3_ENDPOINT,
CIRROLA_TEST_ACCESS_KEY and CIRROLA_TEST_SECRET_KEY (the names in the env file
of tools/gateway.sh). With --secret-stdin the secret key is read from the
first line of standard input instead; it is never taken from the command line.
Only a loopback endpoint is accepted. Exit: 0 done, 1 failed, 2 wrong usage.
"""
import argparse
import base64
import email.utils
import hashlib
import hmac
import http.client
import ipaddress
import os
import socket
import sys
import urllib.parse
import xml.etree.ElementTree as ET

# Sub-resources that take part in the string to sign.
SUBRESOURCES = {
    "acl", "cors", "delete", "lifecycle", "location", "logging", "notification",
    "partNumber", "policy", "requestPayment", "tagging", "torrent", "uploadId",
    "uploads", "versionId", "versioning", "versions", "website",
    "response-cache-control", "response-content-disposition",
    "response-content-encoding", "response-content-language",
    "response-content-type", "response-expires",
}
MAX_LIST_PAGES = 100000


def canonical_resource(path):
    """The request path with only the sub-resources of its query, sorted."""
    p, _, q = path.partition("?")
    keep = []
    for part in q.split("&") if q else []:
        name, eq, value = part.partition("=")
        if name in SUBRESOURCES:
            keep.append((name, urllib.parse.unquote(value) if eq else None))
    if not keep:
        return p
    keep.sort()
    return p + "?" + "&".join(n if v is None else n + "=" + v for n, v in keep)


def sign(secret, method, path, headers):
    """The signature of a request: base64 of HMAC-SHA1 over the string to sign."""
    low = {k.lower(): v for k, v in headers.items()}
    amz = sorted((k, v.strip()) for k, v in low.items() if k.startswith("x-amz-"))
    sts = "\n".join([method, low.get("content-md5", ""), low.get("content-type", ""),
                     low.get("date", "")]) + "\n"
    sts += "".join("%s:%s\n" % (k, v) for k, v in amz)
    sts += canonical_resource(path)
    mac = hmac.new(secret.encode("utf-8"), sts.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(mac).decode("ascii")


class Client:
    def __init__(self, endpoint, access, secret, timeout=60):
        host, _, port = endpoint.rpartition(":")
        if not host or not port.isdigit():
            raise ValueError("the endpoint must be host:port")
        try:
            address = ipaddress.ip_address(socket.gethostbyname(host))
        except (OSError, ValueError):
            address = None
        if address is None or not address.is_loopback:
            raise ValueError("only a loopback endpoint is allowed")
        self.host, self.port = host, int(port)
        self.access, self.secret, self.timeout = access, secret, timeout

    def request(self, method, path, body=b"", headers=None):
        """Sends one signed request. Returns (status, reason, headers, body)."""
        headers = dict(headers or {})
        headers["Date"] = email.utils.formatdate(usegmt=True)
        headers["Authorization"] = "AWS %s:%s" % (self.access,
                                                  sign(self.secret, method, path, headers))
        if body or method in ("PUT", "POST"):
            headers["Content-Length"] = str(len(body))
        conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            for name, value in headers.items():
                conn.putheader(name, value)
            conn.endheaders(body or None)
            response = conn.getresponse()
            return response.status, response.reason, response.getheaders(), response.read()
        finally:
            conn.close()

    def keys(self, bucket):
        """Every key of a bucket, page after page."""
        found, marker = [], ""
        for _ in range(MAX_LIST_PAGES):
            query = "?marker=" + urllib.parse.quote(marker, safe="") if marker else ""
            status, _, _, body = self.request("GET", "/" + bucket + query)
            if status != 200:
                raise OSError("listing %s failed: HTTP %d" % (bucket, status))
            root = ET.fromstring(body)
            ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
            page = [c.findtext(ns + "Key") for c in root.findall(ns + "Contents")]
            found.extend(page)
            if root.findtext(ns + "IsTruncated") != "true" or not page:
                return found
            marker = page[-1]
        raise OSError("listing %s does not end" % bucket)


def create(client, bucket):
    status, _, _, body = client.request("PUT", "/%s/" % bucket)
    if 200 <= status < 300 or (status == 409 and b"BucketAlreadyOwnedByYou" in body):
        return 0
    sys.stderr.write("s3v2: creating %s failed: HTTP %d %s\n"
                     % (bucket, status, body[:300].decode("utf-8", "replace")))
    return 1


def exists(client, bucket):
    return 0 if 200 <= client.request("HEAD", "/%s/" % bucket)[0] < 300 else 1


def destroy(client, bucket):
    for key in client.keys(bucket):
        client.request("DELETE", "/" + bucket + "/" + urllib.parse.quote(key, safe="/~"))
    return 0 if client.request("DELETE", "/" + bucket)[0] in (200, 204) else 1


def raw_request(client, args):
    if args.body == "-":
        body = sys.stdin.buffer.read()
    elif args.body:
        with open(args.body, "rb") as f:
            body = f.read()
    else:
        body = b""
    extra = {}
    for line in args.header:
        name, _, value = line.partition(":")
        extra[name.strip()] = value.strip()
    status, reason, headers, data = client.request(args.method, args.path, body, extra)
    out = "HTTP/1.1 %d %s\r\n" % (status, reason)
    out += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
    sys.stdout.buffer.write(out.encode("latin-1") + data + b"\n")
    return 0 if 200 <= status < 300 else 1


def parse(argv):
    parser = argparse.ArgumentParser(description="S3 requests signed with signature version 2")
    parser.add_argument("--endpoint", default=os.environ.get("CIRROLA_TEST_S3_ENDPOINT"))
    parser.add_argument("--access-key", default=os.environ.get("CIRROLA_TEST_ACCESS_KEY"))
    parser.add_argument("--secret-stdin", action="store_true")
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("create", "exists", "destroy"):
        sub.add_parser(name).add_argument("bucket")
    p = sub.add_parser("request")
    p.add_argument("method")
    p.add_argument("path")
    p.add_argument("--body")
    p.add_argument("--header", action="append", default=[])
    return parser.parse_args(argv)


def main(argv):
    args = parse(argv)
    if args.secret_stdin:
        if args.command == "request" and args.body == "-":
            sys.stderr.write("s3v2: --secret-stdin and --body - both want standard input\n")
            return 2
        secret = sys.stdin.readline().rstrip("\r\n")
    else:
        secret = os.environ.get("CIRROLA_TEST_SECRET_KEY", "")
    if not args.endpoint or not args.access_key or not secret:
        sys.stderr.write("s3v2: give the endpoint, the access key and the secret key\n")
        return 2
    try:
        client = Client(args.endpoint, args.access_key, secret)
        if args.command == "request":
            return raw_request(client, args)
        return {"create": create, "exists": exists, "destroy": destroy}[args.command](
            client, args.bucket)
    except ValueError as e:
        sys.stderr.write("s3v2: %s\n" % e)
        return 2
    except OSError as e:
        sys.stderr.write("s3v2: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
