"""Prints two free loopback ports for a sandbox: a gateway port whose next two
ports (the gateway's monitor) are free too, and the account service's port."""
import random
import socket
import sys


def free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


for _ in range(200):
    p = random.randrange(20000, 30000)
    if all(free(p + k) for k in range(4)):
        print(p, p + 3)
        sys.exit(0)
sys.exit(1)
