#!/usr/bin/env python3
"""A TLS peer that misbehaves on purpose, one way per run, for the HTTPS client's bad-input cases.

  bad_tls_server.py --address ADDR [--port PORT] --mode MODE [--cert C --key K (--file F |
                    --root DIR)] [--ready FILE] [--timeout S] [--lifetime S] [--length N]
                    [--resets N] [--tunnel]

Modes without TLS (they read the ClientHello record, then):
  big-record      send a handshake record header claiming --length bytes (default 20000, over
                  the 16 KiB a record may hold), then that many random bytes, then close
  garbage         send "HTTP/1.1 400 Bad Request" and random bytes, then close
  noise           send random bytes that can begin no TLS record (the first is 0xff), then close
  silent          send nothing, ever: the connection waits for the peer to close it (end
                  "peer-closed") or for --timeout
Modes with TLS 1.2 (--cert, a PEM of the leaf and its intermediates, --key, and --file or
--root needed); each answers one request per connection with F's bytes whatever its path, or
with DIR/PATH's for the request's path (a 404 with no body, closed with close_notify, when
there is no such file under DIR):
  alert-mid-body  200 with Content-Length, half the body, then a fatal alert record (15 03 03 00
                  02 02 28) written in the clear beneath the TLS layer, then close
  cut-close       200 without Content-Length (Connection: close), half the body, then the TCP
                  connection closes without close_notify
  clean-close     the same with the whole body and a close_notify before the TCP close
  reset-mid-body  the first --resets connections (default 1; with --root, the first --resets
                  requests for each path): 200 with Content-Length, ETag "v1"
                  and Last-Modified, half the body, then a reset (SO_LINGER 0). Later ones
                  honour Range: bytes=N- (206 with Content-Range), unless an If-Range matches
                  neither the tag nor the date (then the whole 200), and close cleanly.
  renegotiate     the first --resets connections: 200 as reset-mid-body's, half the body, then
                  the server begins a new handshake (a HelloRequest, through OpenSSL's own API,
                  which Python's ssl does not reach); a client that goes along with it gets the
                  rest of the body (end "renegotiated"), one that does not ends it ("refused").
                  With --root, the first --resets requests for each path. Later ones are
                  reset-mid-body's later ones.

With --tunnel it is a proxy that breaks the tunnel it opens: each connection's CONNECT request
is answered "HTTP/1.1 200 Connection established" (the request line logged as connect), and
then the mode speaks where the server should have (garbage: a plain HTTP answer; noise; silent).

Every connection or request leaves one JSON line on stdout: conn (its number), client, mode,
then, for the TLS modes, request, range and if_range (as received, null when absent), status,
body_bytes (sent) and end ("reset", "alert", "cut", "close_notify"); for the others hello_bytes
(the first record's) and end; error when it failed.
Every wait on a peer is bounded by --timeout (default 10 s); the server ends after --lifetime
(default 300 s), or on SIGTERM or SIGINT, with exit 0: connections still under way are cut and
their lines written (error "server stopped"). --ready FILE is written once it listens.
"""

import argparse
import ctypes
import ctypes.util
import fcntl
import json
import os
import signal
import socket
import ssl
import struct
import sys
import termios
import threading
import time
import urllib.parse

HEAD_END = b"\r\n\r\n"
HEAD_LIMIT = 64 * 1024
CHUNK = 16 * 1024
ETAG = '"v1"'
LAST_MODIFIED = "Wed, 01 Jan 2025 00:00:00 GMT"
ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28])  # fatal handshake_failure, TLS 1.2

print_lock = threading.Lock()


def log(row):
    with print_lock:
        print(json.dumps(row), flush=True)


class PeerGone(Exception):
    pass


def recv_some(sock, deadline):
    if time.monotonic() > deadline:
        raise TimeoutError("connection's time is up")
    data = sock.recv(65536)
    if not data:
        raise PeerGone("peer closed")
    return data


def read_record(sock, deadline):
    """One TLS record as sent (the ClientHello, normally): its bytes, maybe short on a close."""
    data = b""
    want = 5
    while len(data) < want:
        data += recv_some(sock, deadline)
        if len(data) >= 5 and want == 5:
            want = 5 + struct.unpack(">H", data[3:5])[0]
    return data


def drain(sock, seconds):
    """Reads until the peer closes or `seconds` pass, so closing sends a FIN and not a reset."""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            sock.settimeout(max(0.01, end - time.monotonic()))
            if not sock.recv(65536):
                return
    except OSError:
        return


class Tls:
    """A server-side TLS session over memory BIOs, so the raw socket stays in reach: bytes can
    be written beneath the TLS layer, and the connection closed without a close_notify."""

    def __init__(self, sock, context, deadline):
        self.sock = sock
        self.deadline = deadline
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.obj = context.wrap_bio(self.incoming, self.outgoing, server_side=True)

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def _run(self, op, *args):
        while True:
            try:
                result = op(*args)
                self._flush()
                return result
            except ssl.SSLWantReadError:
                self._flush()
                try:
                    self.incoming.write(recv_some(self.sock, self.deadline))
                except PeerGone:
                    self.incoming.write_eof()

    def handshake(self):
        self._run(self.obj.do_handshake)

    def read(self):
        return self._run(self.obj.read, 65536)

    def write(self, data):
        view = memoryview(data)
        while view:
            n = self._run(self.obj.write, view[:CHUNK])
            view = view[n:]

    def close_notify(self):
        """Sends our close_notify; the peer's is not waited for."""
        try:
            self.obj.unwrap()
        except ssl.SSLWantReadError:
            pass
        self._flush()


class OpenSslTls:
    """A server-side TLS 1.2 session through libssl itself, over the socket's descriptor, for
    what Python's ssl does not offer: beginning a new handshake after the first. Every receive
    and send is bounded by the socket's own time-outs (SO_RCVTIMEO, SO_SNDTIMEO)."""

    FILETYPE_PEM = 1
    CTRL_SET_MIN_PROTO_VERSION = 123
    CTRL_SET_MAX_PROTO_VERSION = 124
    TLS1_2_VERSION = 0x0303
    lib = None

    @classmethod
    def library(cls):
        if cls.lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("ssl") or "libssl.so.3")
            for name, result, args in (
                ("TLS_server_method", ctypes.c_void_p, []),
                ("SSL_CTX_new", ctypes.c_void_p, [ctypes.c_void_p]),
                ("SSL_CTX_free", None, [ctypes.c_void_p]),
                ("SSL_CTX_ctrl", ctypes.c_long,
                 [ctypes.c_void_p, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]),
                ("SSL_CTX_use_certificate_chain_file", ctypes.c_int,
                 [ctypes.c_void_p, ctypes.c_char_p]),
                ("SSL_CTX_use_PrivateKey_file", ctypes.c_int,
                 [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]),
                ("SSL_new", ctypes.c_void_p, [ctypes.c_void_p]),
                ("SSL_free", None, [ctypes.c_void_p]),
                ("SSL_set_fd", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
                ("SSL_accept", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_read", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]),
                ("SSL_write", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]),
                ("SSL_renegotiate", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_renegotiate_pending", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_do_handshake", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_shutdown", ctypes.c_int, [ctypes.c_void_p]),
                ("SSL_get_error", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
            ):
                fn = getattr(lib, name)
                fn.restype = result
                fn.argtypes = args
            cls.lib = lib
        return cls.lib

    ERROR_WANT_READ = 2

    @staticmethod
    def bound(sock, option, seconds):
        sock.setsockopt(socket.SOL_SOCKET, option,
                        struct.pack("ll", int(seconds), int((seconds % 1) * 1e6)))

    def __init__(self, sock, cert, key, seconds):
        lib = self.library()
        sock.setblocking(True)
        self.sock = sock
        self.seconds = seconds
        self.bound(sock, socket.SO_RCVTIMEO, seconds)
        self.bound(sock, socket.SO_SNDTIMEO, seconds)
        self.ctx = lib.SSL_CTX_new(lib.TLS_server_method())
        self.ssl = None
        if not self.ctx:
            raise ValueError("SSL_CTX_new failed")
        for op in (self.CTRL_SET_MIN_PROTO_VERSION, self.CTRL_SET_MAX_PROTO_VERSION):
            lib.SSL_CTX_ctrl(self.ctx, op, self.TLS1_2_VERSION, None)
        if (lib.SSL_CTX_use_certificate_chain_file(self.ctx, cert.encode()) != 1
                or lib.SSL_CTX_use_PrivateKey_file(self.ctx, key.encode(),
                                                   self.FILETYPE_PEM) != 1):
            raise ValueError("the certificate or key was not taken")
        self.ssl = lib.SSL_new(self.ctx)
        lib.SSL_set_fd(self.ssl, sock.fileno())

    def close(self):
        if self.ssl:
            self.lib.SSL_free(self.ssl)
        if self.ctx:
            self.lib.SSL_CTX_free(self.ctx)
        self.ssl = self.ctx = None

    def handshake(self):
        if self.lib.SSL_accept(self.ssl) != 1:
            raise PeerGone("handshake failed")

    def read(self):
        buffer = ctypes.create_string_buffer(65536)
        n = self.lib.SSL_read(self.ssl, buffer, len(buffer))
        if n <= 0:
            raise PeerGone("read ended")
        return buffer.raw[:n]

    def write(self, data):
        view = bytes(data)
        while view:
            piece = view[:CHUNK]
            if self.lib.SSL_write(self.ssl, piece, len(piece)) != len(piece):
                raise PeerGone("write failed")
            view = view[len(piece):]

    def renegotiate(self):
        """Sends the HelloRequest; the new handshake runs inside the reads that follow."""
        if self.lib.SSL_renegotiate(self.ssl) != 1 or self.lib.SSL_do_handshake(self.ssl) != 1:
            raise PeerGone("could not begin a new handshake")

    def renegotiated(self, seconds):
        """Whether the client went through the new handshake within `seconds` (it sends no
        data meanwhile, so a read ends only with the handshake's end, a close or the bound)."""
        end = time.monotonic() + seconds
        buffer = ctypes.create_string_buffer(1024)
        self.bound(self.sock, socket.SO_RCVTIMEO, 0.1)  # short reads, to look again between
        try:
            while time.monotonic() < end and self.lib.SSL_renegotiate_pending(self.ssl):
                n = self.lib.SSL_read(self.ssl, buffer, len(buffer))
                if n <= 0 and self.lib.SSL_get_error(self.ssl, n) != self.ERROR_WANT_READ:
                    break  # the client closed, reset or sent an alert
            return not self.lib.SSL_renegotiate_pending(self.ssl)
        finally:
            self.bound(self.sock, socket.SO_RCVTIMEO, self.seconds)

    def close_notify(self):
        self.lib.SSL_shutdown(self.ssl)


def read_request(tls):
    data = b""
    while HEAD_END not in data:
        if len(data) > HEAD_LIMIT:
            raise ValueError("request head too long")
        more = tls.read()
        if not more:
            raise PeerGone("peer closed before a whole request")
        data += more
    lines = data.split(HEAD_END, 1)[0].decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return lines[0], fields


def reset(sock):
    """Aborts the connection with an RST once what was sent has been acknowledged: bytes still
    queued would be thrown away by the abort."""
    end = time.monotonic() + 2
    while time.monotonic() < end:
        queued = fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
        if struct.unpack("i", queued)[0] == 0:
            break
        time.sleep(0.005)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def head(status, fields):
    reason = {200: "OK", 206: "Partial Content", 404: "Not Found", 416: "Range Not Satisfiable"}
    reason = reason[status]
    lines = [f"HTTP/1.1 {status} {reason}"] + [f"{k}: {v}" for k, v in fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def plan_resumable(body, fields):
    """Status, head fields and body bytes for a request in reset-mid-body mode."""
    size = len(body)
    validators = [("ETag", ETAG), ("Last-Modified", LAST_MODIFIED), ("Accept-Ranges", "bytes")]
    whole = (200, validators + [("Content-Length", str(size))], body)
    asked = fields.get("range")
    if_range = fields.get("if-range")
    if asked is None or (if_range is not None and if_range not in (ETAG, LAST_MODIFIED)):
        return whole
    spec = asked.strip()
    if not spec.startswith("bytes=") or not spec[6:].endswith("-") or not spec[6:-1].isdigit():
        return whole  # only the open-ended form is honoured; anything else gets the whole file
    start = int(spec[6:-1])
    if start >= size:
        unsatisfied = [("Content-Range", f"bytes */{size}"), ("Content-Length", "0")]
        return 416, validators + unsatisfied, b""
    rest = body[start:]
    ranged = [
        ("Content-Range", f"bytes {start}-{size - 1}/{size}"),
        ("Content-Length", str(len(rest))),
    ]
    return 206, validators + ranged, rest


class Server:
    def __init__(self, args):
        self.args = args
        self.stop = threading.Event()
        self.count = 0
        self.count_lock = threading.Lock()
        self.open = set()  # sockets of the connections under way, under count_lock
        self.asked = {}  # with --root: how many requests each path has had, under count_lock
        self.context = None
        self.body = b""
        if args.mode in TLS_MODES:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.minimum_version = ssl.TLSVersion.TLSv1_2
            self.context.maximum_version = ssl.TLSVersion.TLSv1_2
            self.context.load_cert_chain(args.cert, args.key)
            if args.file:
                with open(args.file, "rb") as f:
                    self.body = f.read()

    def body_for(self, line):
        """The bytes to serve for a request line: --file's whatever the path, or the file at the
        path under --root (None when there is none; a path that climbs out of it is none)."""
        if not self.args.root:
            return self.body
        parts = line.split(" ")
        if len(parts) != 3:
            return None
        path = urllib.parse.unquote(parts[1].split("?", 1)[0])
        root = os.path.realpath(self.args.root)
        full = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def serve(self, sock, client):
        with self.count_lock:
            self.count += 1
            number = self.count
            self.open.add(sock)
        row = {"conn": number, "client": f"{client[0]}:{client[1]}", "mode": self.args.mode}
        deadline = time.monotonic() + self.args.timeout
        sock.settimeout(self.args.timeout)
        try:
            if self.args.mode in TLS_MODES:
                self.serve_tls(sock, number, row, deadline)
            else:
                self.serve_raw(sock, row, deadline)
        except (OSError, ssl.SSLError, PeerGone, TimeoutError, ValueError) as e:
            row["error"] = "server stopped" if self.stop.is_set() else f"{type(e).__name__}: {e}"
        finally:
            with self.count_lock:
                self.open.discard(sock)
            try:
                sock.close()
            except OSError:
                pass
            log(row)

    def open_tunnel(self, sock, row, deadline):
        """Takes a proxy's CONNECT request and says the tunnel is open."""
        data = b""
        while HEAD_END not in data:
            if len(data) > HEAD_LIMIT:
                raise ValueError("CONNECT head too long")
            data += recv_some(sock, deadline)
        head_bytes, rest = data.split(HEAD_END, 1)
        row["connect"] = head_bytes.split(b"\r\n", 1)[0].decode("latin-1")
        if rest:
            raise ValueError("bytes before the tunnel was open")
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")

    def serve_raw(self, sock, row, deadline):
        if self.args.tunnel:
            self.open_tunnel(sock, row, deadline)
        hello = read_record(sock, deadline)
        row["hello_bytes"] = len(hello)
        if self.args.mode == "silent":
            while True:
                try:
                    recv_some(sock, deadline)
                except PeerGone:
                    if self.stop.is_set():
                        raise
                    row["end"] = "peer-closed"
                    return
        if self.args.mode == "big-record":
            length = self.args.length
            sent = b"\x16\x03\x03" + struct.pack(">H", length) + os.urandom(length)
        elif self.args.mode == "noise":
            sent = b"\xff" + os.urandom(1023)
        else:
            sent = b"HTTP/1.1 400 Bad Request\r\n\r\n" + os.urandom(1024)
        sock.sendall(sent)
        row["sent"] = len(sent)
        sock.shutdown(socket.SHUT_WR)
        drain(sock, min(self.args.timeout, 2.0))
        row["end"] = "close"

    def among_first(self, number, line):
        """Whether this connection is among the first --resets: by its number, or with --root
        by the requests its path has had."""
        if not self.args.root:
            return number <= self.args.resets
        with self.count_lock:
            path = line.split(" ")[1]
            self.asked[path] = self.asked.get(path, 0) + 1
            return self.asked[path] <= self.args.resets

    def serve_renegotiate(self, sock, number, row):
        """renegotiate mode: a new handshake begun mid-body on the first --resets connections."""
        tls = OpenSslTls(sock, self.args.cert, self.args.key, self.args.timeout)
        try:
            tls.handshake()
            line, fields = read_request(tls)
            row["request"] = line
            row["range"] = fields.get("range")
            row["if_range"] = fields.get("if-range")
            status, head_fields, body = plan_resumable(self.body_for(line) or b"", fields)
            head_fields.append(("Connection", "close"))
            row["status"] = status
            tls.write(head(status, head_fields))
            if self.among_first(number, line):
                tls.write(body[: len(body) // 2])
                tls.renegotiate()
                if not tls.renegotiated(min(self.args.timeout, 5.0)):
                    row["body_bytes"] = len(body) // 2
                    row["end"] = "refused"
                    return
                tls.write(body[len(body) // 2:])
                row["end"] = "renegotiated"
            else:
                tls.write(body)
                row["end"] = "close_notify"
            row["body_bytes"] = len(body)
            tls.close_notify()
            sock.shutdown(socket.SHUT_WR)
            drain(sock, min(self.args.timeout, 2.0))
        finally:
            tls.close()

    def serve_tls(self, sock, number, row, deadline):
        if self.args.mode == "renegotiate":
            self.serve_renegotiate(sock, number, row)
            return
        tls = Tls(sock, self.context, deadline)
        tls.handshake()
        line, fields = read_request(tls)
        row["request"] = line
        row["range"] = fields.get("range")
        row["if_range"] = fields.get("if-range")
        mode = self.args.mode
        body = self.body_for(line)
        if body is None:
            row["status"] = 404
            tls.write(head(404, [("Content-Length", "0"), ("Connection", "close")]))
            row["body_bytes"] = 0
            tls.close_notify()
            sock.shutdown(socket.SHUT_WR)
            drain(sock, min(self.args.timeout, 2.0))
            row["end"] = "close_notify"
            return
        if mode == "reset-mid-body":
            status, head_fields, body = plan_resumable(body, fields)
            cut = self.among_first(number, line)
        else:
            status = 200
            if mode == "alert-mid-body":
                head_fields = [("Content-Length", str(len(body)))]
            else:
                head_fields = [("Connection", "close")]
            cut = mode != "clean-close"
        if mode == "reset-mid-body":
            head_fields.append(("Connection", "close"))
        sent = body[: len(body) // 2] if cut else body
        row["status"] = status
        tls.write(head(status, head_fields))
        tls.write(sent)
        row["body_bytes"] = len(sent)
        if mode in ("alert-mid-body", "cut-close"):
            if mode == "alert-mid-body":
                sock.sendall(ALERT)
            # A FIN, and what the client sends back read, so the close is not taken for a reset.
            sock.shutdown(socket.SHUT_WR)
            drain(sock, min(self.args.timeout, 2.0))
            row["end"] = "alert" if mode == "alert-mid-body" else "cut"
        elif cut:
            reset(sock)
            row["end"] = "reset"
        else:
            tls.close_notify()
            sock.shutdown(socket.SHUT_WR)
            drain(sock, min(self.args.timeout, 2.0))
            row["end"] = "close_notify"

    def run(self):
        family = socket.AF_INET6 if ":" in self.args.address else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((self.args.address, self.args.port))
        listener.listen(16)
        listener.settimeout(0.2)
        if self.args.ready:
            with open(self.args.ready, "w") as f:
                f.write("listening\n")
        end = time.monotonic() + self.args.lifetime
        threads = []
        while not self.stop.is_set() and time.monotonic() < end:
            try:
                sock, client = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                if self.stop.is_set():
                    break
                raise
            sock.setblocking(True)
            t = threading.Thread(target=self.serve, args=(sock, client), daemon=True)
            t.start()
            threads = [x for x in threads if x.is_alive()] + [t]
        listener.close()
        self.stop.set()
        # Connections still under way are cut, so each ends at once and writes its line.
        with self.count_lock:
            for sock in self.open:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        stop_by = time.monotonic() + min(self.args.timeout, 2.0)
        for t in threads:
            t.join(max(0.0, stop_by - time.monotonic()))


TLS_MODES = ("alert-mid-body", "cut-close", "clean-close", "reset-mid-body", "renegotiate")
RAW_MODES = ("big-record", "garbage", "noise", "silent")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", required=True, help="address to listen on, IPv4 or IPv6")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--mode", required=True, choices=RAW_MODES + TLS_MODES)
    parser.add_argument("--cert", help="PEM: the leaf, then its intermediates")
    parser.add_argument("--key", help="PEM: the leaf's private key")
    parser.add_argument("--file", help="the body to serve, whatever the path")
    parser.add_argument("--root", help="the folder whose files are served by their paths")
    parser.add_argument("--ready", help="file written once the server listens")
    parser.add_argument("--timeout", type=float, default=10.0, help="bound on each connection")
    parser.add_argument("--lifetime", type=float, default=300.0, help="the server ends after it")
    parser.add_argument("--length", type=int, default=20000, help="big-record's claimed length")
    parser.add_argument("--resets", type=int, default=1,
                        help="reset-mid-body's cut connections, renegotiate's renegotiated ones")
    parser.add_argument("--tunnel", action="store_true",
                        help="take a CONNECT and answer 200 before the mode (raw modes only)")
    args = parser.parse_args()
    if args.tunnel and args.mode not in RAW_MODES:
        parser.error("--tunnel goes with the modes without TLS")
    if args.mode in TLS_MODES and not (args.cert and args.key and (args.file or args.root)):
        parser.error(f"--mode {args.mode} needs --cert, --key, and --file or --root")
    if args.file and args.root:
        parser.error("--file and --root exclude each other")
    if not 0 <= args.length <= 0xFFFF:
        parser.error("--length must fit a record header (0 to 65535)")
    address = args.address
    if address.startswith("[") and address.endswith("]"):
        args.address = address[1:-1]

    server = Server(args)

    def on_signal(_signum, _frame):
        server.stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    server.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
