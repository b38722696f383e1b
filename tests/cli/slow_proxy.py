#!/usr/bin/env python3
"""A TCP proxy that passes answers on slowly, so that a transfer through it
is still running when a test acts on the client.

Usage: slow_proxy.py PORT_FILE TARGET_HOST TARGET_PORT RATE [LIFETIME]
Listens on 127.0.0.1 on a free port and writes it to PORT_FILE. Requests go
on at once; answers at RATE bytes a second per connection. Ends by itself
after LIFETIME seconds (300).
"""
import os
import socket
import sys
import threading
import time

CHUNK = 1024


def pump(src, dst, rate):
    try:
        while True:
            data = src.recv(CHUNK)
            if not data:
                break
            dst.sendall(data)
            if rate:
                time.sleep(len(data) / rate)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, host, port, rate):
    try:
        upstream = socket.create_connection((host, port), timeout=10)
    except OSError:
        client.close()
        return
    upstream.settimeout(None)
    threading.Thread(target=pump, args=(client, upstream, 0), daemon=True).start()
    pump(upstream, client, rate)


def main():
    port_file, host, port, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    lifetime = float(sys.argv[5]) if len(sys.argv) > 5 else 300.0
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    server.settimeout(0.5)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            client, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(client, host, port, rate), daemon=True).start()


if __name__ == "__main__":
    main()
