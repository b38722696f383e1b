#!/usr/bin/env python3
"""Creates (or checks) an S3 bucket on a local S3 service with a request
signed in the "Authorization: AWS" (signature version 2) scheme.

Usage: s3_bucket.py create|exists ENDPOINT BUCKET ACCESS_KEY
  ENDPOINT   host:port of the S3 service (loopback only)
  The secret key is read from the first line of standard input, never from
  the command line.
Exit: 0 done (create: made or already ours; exists: there), 1 failed.
"""

import base64
import email.utils
import hashlib
import hmac
import http.client
import ipaddress
import socket
import sys


def main(argv):
    if len(argv) != 4 or argv[0] not in ("create", "exists"):
        sys.stderr.write(__doc__)
        return 2
    action, endpoint, bucket, access = argv
    secret = sys.stdin.readline().rstrip("\r\n")
    if not secret:
        sys.stderr.write("s3_bucket: no secret key on standard input\n")
        return 2
    host, _, port = endpoint.rpartition(":")
    if not host or not port.isdigit():
        sys.stderr.write("s3_bucket: ENDPOINT must be host:port\n")
        return 2
    try:
        address = ipaddress.ip_address(socket.gethostbyname(host))
    except (OSError, ValueError):
        address = None
    if address is None or not address.is_loopback:
        sys.stderr.write("s3_bucket: only a loopback endpoint is allowed\n")
        return 2
    method = "PUT" if action == "create" else "HEAD"
    date = email.utils.formatdate(usegmt=True)
    resource = "/%s/" % bucket
    to_sign = "%s\n\n\n%s\n%s" % (method, date, resource)
    signature = base64.b64encode(
        hmac.new(secret.encode("utf-8"), to_sign.encode("utf-8"), hashlib.sha1).digest()
    ).decode("ascii")
    conn = http.client.HTTPConnection(host, int(port), timeout=60)
    try:
        conn.request(method, resource, body=b"" if method == "PUT" else None, headers={
            "Date": date,
            "Authorization": "AWS %s:%s" % (access, signature),
            "Content-Length": "0",
        })
        response = conn.getresponse()
        body = response.read()
    except OSError as e:
        sys.stderr.write("s3_bucket: %s\n" % e)
        return 1
    finally:
        conn.close()
    if 200 <= response.status < 300:
        return 0
    if action == "create" and response.status == 409 and b"BucketAlreadyOwnedByYou" in body:
        return 0
    if action == "create":
        sys.stderr.write("s3_bucket: creating %s failed: HTTP %d %s\n"
                         % (bucket, response.status, body[:300].decode("utf-8", "replace")))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
