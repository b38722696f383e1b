#!/usr/bin/env python3
"""A TCP proxy that a test can cut and bring back, to play a network failure
in front of the test gateway without touching the gateway itself.

Usage: tcp_proxy.py PORT_FILE TARGET_HOST TARGET_PORT [LIFETIME [RATE]]
Listens on 127.0.0.1 on a free port and writes it to PORT_FILE. SIGUSR1 cuts:
every connection is closed and new ones are refused until SIGUSR2 brings the
proxy back on the same port. Ends by itself after LIFETIME seconds (600).
RATE (bytes per second, all connections together) slows what the target
sends, to play a slow network; 0 or none: as fast as it comes.
"""
import os
import selectors
import signal
import socket
import sys
import time


def main():
    port_file, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    lifetime = float(sys.argv[4]) if len(sys.argv) > 4 else 600.0
    rate = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
    state = {"cut": False, "changed": False}

    def cut(*_):
        state["cut"], state["changed"] = True, True

    def restore(*_):
        state["cut"], state["changed"] = False, True

    signal.signal(signal.SIGUSR1, cut)
    signal.signal(signal.SIGUSR2, restore)

    sel = selectors.DefaultSelector()
    peers = {}
    upstreams = set()

    def listen(bind_port):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", bind_port))
        server.listen(64)
        server.setblocking(False)
        sel.register(server, selectors.EVENT_READ, "accept")
        return server

    def close_pair(sock):
        other = peers.pop(sock, None)
        for s in (sock, other):
            if s is None:
                continue
            peers.pop(s, None)
            upstreams.discard(s)
            try:
                sel.unregister(s)
            except (KeyError, ValueError):
                pass
            s.close()

    server = listen(0)
    bound = server.getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(bound))
    os.rename(port_file + ".tmp", port_file)

    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        if state["changed"]:
            state["changed"] = False
            if state["cut"] and server is not None:
                for s in list(peers):
                    close_pair(s)
                sel.unregister(server)
                server.close()
                server = None
            elif not state["cut"] and server is None:
                server = listen(bound)
        for key, _ in sel.select(timeout=0.1):
            sock = key.fileobj
            if key.data == "accept":
                client, _ = sock.accept()
                try:
                    upstream = socket.create_connection((host, port), timeout=10)
                except OSError:
                    client.close()
                    continue
                for s in (client, upstream):
                    s.setblocking(False)
                    sel.register(s, selectors.EVENT_READ, "data")
                peers[client], peers[upstream] = upstream, client
                upstreams.add(upstream)
                continue
            try:
                data = sock.recv(262144)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            other = peers.get(sock)
            if not data or other is None:
                close_pair(sock)
                continue
            try:
                other.setblocking(True)
                other.sendall(data)
                other.setblocking(False)
            except OSError:
                close_pair(sock)
                continue
            if rate > 0 and sock in upstreams:
                time.sleep(len(data) / rate)


if __name__ == "__main__":
    main()
