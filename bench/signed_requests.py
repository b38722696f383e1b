#!/usr/bin/env python3
"""Writes a curl config (for curl -K) of S3 requests signed in the
"Authorization: AWS" (signature version 2) scheme, path style, so that one
curl process can send many plain requests, one after the other on one
connection or side by side with curl -Z.

Usage: signed_requests.py ENDPOINT BUCKET ACCESS_KEY < REQUESTS > CONFIG
  ENDPOINT   host:port of the S3 service (loopback only)
  REQUESTS   first line: the secret key (never taken from the command line);
             then one request a line, fields separated by tabs:
               VERB  KEY  [LOCAL]  [QUERY]  [RANGE]
             KEY is the object key as stored (may start with "/"; empty for
             the bucket itself), LOCAL the file a GET writes or a PUT sends
             (a GET without one writes to /dev/null), QUERY name=value pairs
             joined by "&" with raw values, escaped here, RANGE the bytes
             FIRST-LAST a GET asks for.
All requests carry the same Date, so the config is good for a few minutes.
Each request asks for its own connection ("Connection: close"): the gateway
sends a small answer's head and body in two writes, and on a kept connection
the body then waits for the client's delayed acknowledgement (about 40 ms a
request); a fresh loopback connection costs far less.
"""

import base64
import email.utils
import hashlib
import hmac
import ipaddress
import re
import socket
import sys
import urllib.parse


def config_value(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def escaped_query(query):
    if not query:
        return ""
    pairs = []
    for pair in query.split("&"):
        name, _, value = pair.partition("=")
        pairs.append("%s=%s" % (name, urllib.parse.quote(value, safe="")))
    return "?" + "&".join(pairs)


def signature(secret, verb, date, resource):
    to_sign = "%s\n\n\n%s\n%s" % (verb, date, resource)
    digest = hmac.new(secret.encode("utf-8"), to_sign.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def request_block(endpoint, bucket, access, secret, date, fields):
    verb, key = fields[0], fields[1]
    local = fields[2] if len(fields) > 2 else ""
    query = fields[3] if len(fields) > 3 else ""
    byte_range = fields[4] if len(fields) > 4 else ""
    if byte_range and (verb != "GET" or not re.fullmatch(r"\d+-\d+", byte_range)):
        raise ValueError("bad range %r" % byte_range)
    if verb not in ("GET", "PUT", "DELETE", "HEAD"):
        raise ValueError("unknown verb %r" % verb)
    resource = "/" + bucket
    if key:
        resource += "/" + urllib.parse.quote(key, safe="/~")
    lines = [
        "fail",
        "path-as-is",
        "header = %s" % config_value("Date: " + date),
        "header = %s" % config_value(
            "Authorization: AWS %s:%s" % (access, signature(secret, verb, date, resource))),
        "header = %s" % config_value("Expect:"),
        "header = %s" % config_value("Connection: close"),
        "url = %s" % config_value("http://%s%s%s" % (endpoint, resource, escaped_query(query))),
    ]
    if verb == "PUT":
        lines.append("upload-file = %s" % config_value(local))
    elif verb == "HEAD":
        lines += ["head", "output = %s" % config_value("/dev/null")]
    else:
        if verb == "DELETE":
            lines.append("request = DELETE")
        lines.append("output = %s" % config_value(local or "/dev/null"))
        if byte_range:
            lines.append("range = %s" % config_value(byte_range))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    endpoint, bucket, access = argv
    host, _, port = endpoint.rpartition(":")
    try:
        loopback = ipaddress.ip_address(socket.gethostbyname(host)).is_loopback
    except (OSError, ValueError):
        loopback = False
    if not loopback or not port.isdigit():
        sys.stderr.write("signed_requests: ENDPOINT must be a loopback host:port\n")
        return 2
    secret = sys.stdin.readline().rstrip("\r\n")
    if not secret:
        sys.stderr.write("signed_requests: no secret key on standard input\n")
        return 2
    date = email.utils.formatdate(usegmt=True)
    blocks = []
    for number, line in enumerate(sys.stdin, start=2):
        line = line.rstrip("\r\n")
        if not line:
            continue
        try:
            blocks.append(request_block(endpoint, bucket, access, secret, date,
                                        line.split("\t")))
        except (ValueError, IndexError) as error:
            sys.stderr.write("signed_requests: line %d: %s\n" % (number, error))
            return 2
    sys.stdout.write("next\n".join(blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
