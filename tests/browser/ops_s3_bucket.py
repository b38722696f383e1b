#!/usr/bin/env python3
"""Creates or removes a bucket on the test S3 gateway for the desktop
program's operation tests (path-style requests signed with the
"Authorization: AWS" scheme).

Usage: ops_s3_bucket.py create|destroy BUCKET
Reads CIRROLA_TEST_S3_ENDPOINT (host:port), CIRROLA_TEST_ACCESS_KEY and
CIRROLA_TEST_SECRET_KEY. "destroy" deletes every object of the bucket, then
the bucket. Exit status 0 on success.
"""
import base64
import email.utils
import hashlib
import hmac
import http.client
import os
import sys
import urllib.parse
import xml.etree.ElementTree as ET

ENDPOINT = os.environ["CIRROLA_TEST_S3_ENDPOINT"]
ACCESS = os.environ["CIRROLA_TEST_ACCESS_KEY"]
SECRET = os.environ["CIRROLA_TEST_SECRET_KEY"]
HOST, _, PORT = ENDPOINT.partition(":")
if HOST not in ("127.0.0.1", "localhost", "::1"):
    sys.exit("only a loopback gateway is allowed")


def request(verb, path, query=""):
    date = email.utils.formatdate(usegmt=True)
    to_sign = "%s\n\n\n%s\n%s" % (verb, date, path)
    signature = base64.b64encode(
        hmac.new(SECRET.encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
    conn = http.client.HTTPConnection(HOST, int(PORT or 80), timeout=30)
    conn.request(verb, path + (("?" + query) if query else ""), body=b"" if verb == "PUT" else None,
                 headers={"Date": date, "Authorization": "AWS %s:%s" % (ACCESS, signature)})
    response = conn.getresponse()
    body = response.read()
    conn.close()
    return response.status, body


def keys(bucket):
    found = []
    marker = ""
    for _ in range(1000):
        query = "marker=" + urllib.parse.quote(marker, safe="") if marker else ""
        status, body = request("GET", "/" + bucket, query)
        if status != 200:
            raise SystemExit("listing failed: %d" % status)
        root = ET.fromstring(body)
        ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
        page = [c.findtext(ns + "Key") for c in root.findall(ns + "Contents")]
        found.extend(page)
        if root.findtext(ns + "IsTruncated") != "true" or not page:
            break
        marker = page[-1]
    return found


def main():
    action, bucket = sys.argv[1:3]
    if action == "create":
        status, _ = request("PUT", "/" + bucket)
        sys.exit(0 if status == 200 else 1)
    if action == "destroy":
        for key in keys(bucket):
            request("DELETE", "/" + bucket + "/" + urllib.parse.quote(key, safe="/~"))
        status, _ = request("DELETE", "/" + bucket)
        sys.exit(0 if status in (200, 204) else 1)
    sys.exit("unknown action")


if __name__ == "__main__":
    main()
