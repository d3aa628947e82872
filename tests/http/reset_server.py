#!/usr/bin/env python3
"""A scripted HTTP peer whose answers end in a reset or an orderly close, as a proxy that cuts
connections does: one connection per MODE, in turn, on ADDRESS port 80.

    reset_server.py ADDRESS READY_FILE MODE...

MODE is close-reset (a body without Content-Length, then a reset at once), close-reset-later
(the same, the reset 200 ms later), length-reset (a Content-Length body cut by a reset) or
close (a body without Content-Length, then an orderly close). READY_FILE is written once the
server listens. Each connection is given 10 s; the server gives up 60 s after it started.
"""
import socket
import struct
import sys
import time

BODY = bytes((i * 7 + i // 251) & 0xFF for i in range(3000))


def serve(conn, mode):
    conn.settimeout(10)
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(4096)
        if not data:
            return
        request += data
    if mode == "length-reset":
        head = b"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"
    else:
        head = b"HTTP/1.1 200 OK\r\n\r\n"
    conn.sendall(head + BODY)
    if mode == "close-reset-later":
        time.sleep(0.2)
    if mode != "close":
        # SO_LINGER 0: close sends a reset, not a FIN.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def main():
    address, ready, modes = sys.argv[1], sys.argv[2], sys.argv[3:]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 80))
    listener.listen(4)
    listener.settimeout(60)
    with open(ready, "w") as f:
        f.write("listening\n")
    for mode in modes:
        conn, _ = listener.accept()
        serve(conn, mode)


if __name__ == "__main__":
    main()
