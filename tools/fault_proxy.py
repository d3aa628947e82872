#!/usr/bin/env python3
"""A reverse HTTP proxy in front of one upstream server that makes a bad network on purpose.

The kernel here has no netem, so latency, rate caps, resets and stalls are made in user space:
each connection is one request (the proxy asks upstream for `Connection: close` and says the
same to the client), and the answer goes through a delay line and a pacer before the client
sees it. Every connection leaves one JSON line in the log, so a test or a bench can check what
the client asked for and what it got.

  fault_proxy.py run   --listen ADDR[:PORT] --upstream ADDR[:PORT] [OPTIONS]   (foreground)
  fault_proxy.py start STATEDIR --listen ... [OPTIONS]   (returns once it listens; the log is
                                                          STATEDIR/connections.jsonl unless
                                                          --log is given)
  fault_proxy.py stop  STATEDIR

Options (all per connection):
  --latency-ms MS       one-way delay added to every chunk, each direction
  --rate BYTES          cap each direction at BYTES per second, paced (suffix k or M: 1000s)
  --reset FRACTION      a seeded random fraction of connections is cut with an RST (SO_LINGER
                        0, then close) at a random point of the response body
  --reset-first N       each path's first N forwarded answers are cut that way
  --stall SECONDS       stop sending mid-body for SECONDS, then go on; with --stall-fraction F
                        (default 1) or --stall-first N to choose the connections
  --cut-between LO,HI   where in the body cuts and stalls fall, as fractions (default 0,1)
  --503-first N         answer each path's first N requests with 503 and Retry-After
                        (--retry-after SECONDS, default 1), without asking upstream
  --silent-first N      answer each path's first N requests with nothing at all: the connection
                        is held open, silent, until the client closes it (or --timeout)
  --ignore-range        drop Range and If-Range from the request, so upstream answers 200
  --refuse-ranges STATUS  answer every request that carries a Range with STATUS (403, 416 or
                        429; 429 with Retry-After: --retry-after, 416 with "bytes */*"), without
                        asking upstream, while a plain GET is served as ever: a server that gives
                        a client one connection for the whole file and refuses more
  --one-per-client      while a client has a connection open for a path, reset each other one
                        it opens for that path as soon as its request has come, unanswered: a
                        server that takes one connection per client for each file
  --give-up-at FRACTION a server that gives up: the first answer of each path to reach that
                        fraction of the object (by its place in the object, a range's included)
                        is closed there, and every later request of that path answered 404
  --flip-at OFFSET      one altered byte: the byte at OFFSET of the object (a range's place
                        counted) has its lowest bit flipped in every answer that carries it, as a
                        faulty cache or a bad mirror does; the length and validators unchanged
  --inject-html         answer every request with a 200 HTML page of the proxy's own, as a
                        carrier or filter that puts a block page in place of a download does
  --chunked             re-send each 200 or 206 body in the chunked coding (RFC 9112 7.1), as
                        some proxies and filters do: Content-Length dropped, chunks of seeded
                        random sizes with an extension, a trailer field after the last; cut and
                        stall offsets then count the chunks' framing too
  --seed N              seed of the random choices (default 1)
  --timeout SECONDS     bound on every wait for a peer (default 30)
  --log FILE            the JSON lines
SIGTERM or SIGINT ends it: connections still open are cut, their lines written, exit 0.

Log fields: start, end (epoch seconds), client, request (the request line, null when none
came), range and if_range (as the client sent them), range_stripped, status (as forwarded),
by ("upstream" or "proxy"), etag, content_range, content_length (of the answer), bytes (all
bytes sent to the client), body_bytes, cut (ended with an RST), cut_at (body offset), stalled
(seconds), silent (held without an answer), chunked (re-sent chunked), refused ("range": a
range request refused, "busy": reset while the client had another open), gave_up (closed at
the --give-up-at point), flipped (the object offset altered), error.
"""

import argparse
import asyncio
import fcntl
import json
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import termios
import time

HEAD_END = b"\r\n\r\n"
INJECTED_PAGE = (b"<html><head><title>\xe8\xae\xbf\xe9\x97\xae\xe5\x8f\x97\xe9\x99\x90</title></head>"
                 b"<body><p>This download has been blocked.</p></body></html>\n")
HEAD_LIMIT = 64 * 1024
CHUNK = 64 * 1024


def parse_address(text, default_port=80):
    host, sep, port = text.rpartition(":")
    if not sep:
        return text, default_port
    return host, int(port)


def parse_rate(text):
    scale = {"k": 1000, "K": 1000, "M": 1000 * 1000}
    if text and text[-1] in scale:
        return float(text[:-1]) * scale[text[-1]]
    return float(text)


def parse_fractions(text):
    lo, hi = (float(x) for x in text.split(","))
    if not 0 <= lo <= hi <= 1:
        raise argparse.ArgumentTypeError("LO,HI with 0 <= LO <= HI <= 1")
    return lo, hi


def options_parser():
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--listen", required=True)
    p.add_argument("--upstream", required=True)
    p.add_argument("--log")
    p.add_argument("--ready", help=argparse.SUPPRESS)
    p.add_argument("--latency-ms", type=float, default=0)
    p.add_argument("--rate", type=parse_rate, default=0)
    p.add_argument("--reset", type=float, default=0)
    p.add_argument("--reset-first", type=int, default=0)
    p.add_argument("--stall", type=float, default=0)
    p.add_argument("--stall-fraction", type=float)
    p.add_argument("--stall-first", type=int, default=0)
    p.add_argument("--cut-between", type=parse_fractions, default=(0.0, 1.0))
    p.add_argument("--503-first", dest="first_503", type=int, default=0)
    p.add_argument("--retry-after", type=int, default=1)
    p.add_argument("--silent-first", type=int, default=0)
    p.add_argument("--ignore-range", action="store_true")
    p.add_argument("--refuse-ranges", type=int, choices=(403, 416, 429))
    p.add_argument("--one-per-client", action="store_true")
    p.add_argument("--give-up-at", type=float)
    p.add_argument("--flip-at", type=int)
    p.add_argument("--inject-html", action="store_true")
    p.add_argument("--chunked", action="store_true")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--timeout", type=float, default=30)
    return p


def split_head(raw):
    """Start line and header lines (name, value, raw line) of a head ending in CRLF CRLF."""
    lines = raw[: -len(HEAD_END)].decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip(), line))
    return lines[0], headers


def header(headers, name):
    for n, v, _ in headers:
        if n == name:
            return v
    return None


def join_head(start, lines):
    return ("\r\n".join([start, *lines]) + "\r\n\r\n").encode("latin-1")


# One request per connection: RFC 9112 9.6, the last answer on a connection says "close".
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection"}


class Pacer:
    """Hands out send times so one direction never runs faster than `rate` bytes/s."""

    def __init__(self, rate):
        self.rate = rate
        self.next = None

    def slice(self):
        # Slices of at most 10 ms at the rate keep the pace smooth.
        return CHUNK if not self.rate else max(1024, min(16384, int(self.rate / 100)))

    async def take(self, n):
        if not self.rate:
            return
        loop = asyncio.get_running_loop()
        now = loop.time()
        # No credit saved up beyond 50 ms of idling, or a pause would be followed by a burst.
        if self.next is None or self.next < now - 0.05:
            self.next = now
        if self.next > now:
            await asyncio.sleep(self.next - now)
        self.next += n / self.rate


class Faults:
    """Which connection gets which fault: counters per path and one seeded generator."""

    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        self.requests = {}
        self.forwarded = {}
        self.given_up = set()

    def answer(self, path):
        """What the proxy itself does with a request: "silent", "503", or None (forward it)."""
        n = self.requests[path] = self.requests.get(path, 0) + 1
        if n <= self.args.silent_first:
            return "silent"
        if n <= self.args.silent_first + self.args.first_503:
            return "503"
        return None

    def choose(self, path):
        """For a forwarded answer: (cut?, stall?, where-cut, where-stall) as draws in [0, 1)."""
        a = self.args
        n = self.forwarded[path] = self.forwarded.get(path, 0) + 1
        # Four draws every time, so the choices of one connection do not shift the next's.
        draws = [self.random.random() for _ in range(4)]
        cut = n <= a.reset_first or draws[0] < a.reset
        stall_fraction = a.stall_fraction
        if stall_fraction is None:
            stall_fraction = 0 if a.stall_first else 1
        stall = a.stall > 0 and (n <= a.stall_first or draws[1] < stall_fraction)
        return cut, stall, draws[2], draws[3]

    def point(self, draw, length):
        """A body offset for a cut or stall: inside the body, within --cut-between."""
        lo, hi = self.args.cut_between
        if length is None:  # close-delimited: somewhere in the first 64 KiB
            return 1 + int(draw * 65535)
        if length < 2:
            return 0
        at = int(length * (lo + draw * (hi - lo)))
        return min(max(at, 1), length - 1)


class Connection:
    def __init__(self, proxy, reader, writer):
        self.proxy = proxy
        self.args = proxy.args
        self.reader = reader
        self.writer = writer
        self.upstream = None
        self.busy_key = None  # (client address, path) while this connection holds it
        self.pacer = Pacer(self.args.rate)
        peer = writer.get_extra_info("peername") or ("?", 0)
        self.log = {
            "start": time.time(),
            "end": None,
            "client": f"{peer[0]}:{peer[1]}",
            "request": None,
            "range": None,
            "if_range": None,
            "range_stripped": False,
            "status": None,
            "by": None,
            "etag": None,
            "content_range": None,
            "content_length": None,
            "bytes": 0,
            "body_bytes": 0,
            "cut": False,
            "cut_at": None,
            "stalled": 0,
            "silent": False,
            "chunked": False,
            "refused": None,
            "gave_up": False,
            "flipped": None,
            "error": None,
        }

    async def bounded(self, awaitable):
        return await asyncio.wait_for(awaitable, self.args.timeout)

    async def run(self):
        try:
            await self.serve()
        except asyncio.CancelledError:
            self.log["error"] = self.log["error"] or "proxy stopped"
            self.abort(self.writer)
            raise
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError,
                asyncio.LimitOverrunError, ValueError) as e:
            self.log["error"] = self.log["error"] or f"{type(e).__name__}: {e}"
            self.abort(self.writer)
        finally:
            if self.upstream is not None:
                self.upstream.transport.abort()
            if not self.writer.transport.is_closing():
                self.writer.transport.abort()
            self.proxy.busy.discard(self.busy_key)
            self.finish("")

    def finish(self, error):
        """Writes this connection's line once: when it ends, or when the proxy stops first."""
        if self.log["end"] is not None:
            return
        self.log["error"] = self.log["error"] or error or None
        self.log["end"] = time.time()
        self.proxy.write_log(self.log)

    async def serve(self):
        a = self.args
        try:
            raw = await self.bounded(self.reader.readuntil(HEAD_END))
        except asyncio.IncompleteReadError:
            self.log["error"] = "no request"
            return
        start, headers = split_head(raw)
        self.log["request"] = start
        self.log["range"] = header(headers, "range")
        self.log["if_range"] = header(headers, "if-range")
        path = start.split(" ")[1] if start.count(" ") >= 2 else start
        # The request travels to the server.
        await asyncio.sleep(a.latency_ms / 1000)
        if a.one_per_client:
            key = (self.log["client"].rpartition(":")[0], path)
            if key in self.proxy.busy:
                self.log.update(by="proxy", refused="busy")
                self.abort(self.writer)
                return
            self.proxy.busy.add(key)
            self.busy_key = key
        if a.refuse_ranges and self.log["range"] is not None:
            self.log["refused"] = "range"
            status = a.refuse_ranges
            extra = {403: [], 416: ["Content-Range: bytes */*"],
                     429: [f"Retry-After: {a.retry_after}"]}[status]
            reason = {403: "Forbidden", 416: "Range Not Satisfiable",
                      429: "Too Many Requests"}[status]
            await self.answer_here(status, reason, extra)
            return
        answer = self.proxy.faults.answer(path)
        if a.inject_html:
            await self.answer_here(200, "OK", [], INJECTED_PAGE, "text/html; charset=utf-8")
            return
        if answer == "silent":
            # Accepted and never answered: the client's own bound is all that ends it.
            self.log.update(by="proxy", silent=True)
            while await self.bounded(self.reader.read(CHUNK)):
                pass
            return
        if path in self.proxy.faults.given_up:
            await self.answer_here(404, "Not Found", [])
            return
        if answer == "503":
            await self.answer_here(503, "Service Unavailable", [f"Retry-After: {a.retry_after}"])
            return
        keep = [line for n, _, line in headers if n not in HOP_BY_HOP]
        if a.ignore_range:
            stripped = [line for line in keep if line.split(":")[0].strip().lower()
                        not in ("range", "if-range")]
            self.log["range_stripped"] = len(stripped) != len(keep)
            keep = stripped
        host, port = parse_address(a.upstream)
        try:
            ur, uw = await self.bounded(asyncio.open_connection(host, port))
        except (OSError, asyncio.TimeoutError) as e:
            self.log["error"] = f"upstream: {type(e).__name__}: {e}"
            await self.answer_here(502, "Bad Gateway", [])
            return
        self.upstream = uw
        uw.write(join_head(start, keep + ["Connection: close"]))
        await self.bounded(uw.drain())
        await self.relay(path, ur)

    async def answer_here(self, status, reason, extra, body=None, content_type="text/plain"):
        body = body if body is not None else f"{reason}\n".encode()
        head = join_head(f"HTTP/1.1 {status} {reason}",
                         extra + [f"Content-Type: {content_type}", f"Content-Length: {len(body)}",
                                  "Connection: close"])
        self.log.update(status=status, by="proxy", content_length=len(body))
        await asyncio.sleep(self.args.latency_ms / 1000)
        await self.send(head)
        await self.send(body, body=True)
        await self.close_gracefully()

    async def relay(self, path, ur):
        a = self.args
        raw = await self.bounded(ur.readuntil(HEAD_END))
        start, headers = split_head(raw)
        parts = start.split(" ", 2)
        status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
        length = header(headers, "content-length")
        length = int(length) if length is not None and length.isdigit() else None
        self.log.update(status=status, by="upstream", etag=header(headers, "etag"),
                        content_range=header(headers, "content-range"), content_length=length)
        if self.log["request"].startswith("HEAD ") or status in (204, 304) or (
                status is not None and status < 200):
            length = 0  # RFC 9112 6.3: no body whatever the header says
        cut, stall, cut_draw, stall_draw = self.proxy.faults.choose(path)
        cut_at = self.proxy.faults.point(cut_draw, length) if cut and length != 0 else None
        stall_at = self.proxy.faults.point(stall_draw, length) if stall and length != 0 else None
        chunked = (a.chunked and status in (200, 206) and length != 0
                   and header(headers, "transfer-encoding") is None)
        dropped = HOP_BY_HOP | ({"content-length"} if chunked else set())
        head = join_head(start, [line for n, _, line in headers if n not in dropped]
                         + (["Transfer-Encoding: chunked"] if chunked else [])
                         + ["Connection: close"])
        self.log["chunked"] = chunked
        encode = self.chunk_encoder() if chunked else None
        # Where this body sits in the object, for --give-up-at and --flip-at.
        place, complete = 0, length
        content_range = re.match(r"bytes (\d+)-\d+/(\d+)$", header(headers, "content-range") or "")
        if status == 206 and content_range:
            place, complete = int(content_range.group(1)), int(content_range.group(2))
        give_up_at = None
        if a.give_up_at is not None and status in (200, 206) and complete:
            give_up_at = max(int(complete * a.give_up_at) - place, 0)
        raw_at = 0

        # The delay line: each chunk is stamped when it leaves upstream and sent one latency
        # later, at the pace; a bounded queue holds the server back as TCP would.
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue(maxsize=64)

        async def read_upstream():
            try:
                await queue.put((loop.time(), head))
                while True:
                    data = await self.bounded(ur.read(CHUNK))
                    await queue.put((loop.time(), data))
                    if not data:
                        return
            except (OSError, asyncio.TimeoutError) as e:
                await queue.put((loop.time(), e))

        reader = asyncio.create_task(read_upstream())
        try:
            first = True
            while True:
                stamp, data = await asyncio.wait_for(queue.get(), a.timeout + 1)
                if isinstance(data, Exception):
                    raise data
                due = stamp + a.latency_ms / 1000 - loop.time()
                if due > 0:
                    await asyncio.sleep(due)
                if first:
                    first = False
                    await self.send(data)
                    continue
                if not data:
                    if encode is not None:
                        await self.send(encode(data), body=True)
                    break
                at = place + raw_at
                if a.flip_at is not None and at <= a.flip_at < at + len(data):
                    data = bytearray(data)
                    data[a.flip_at - at] ^= 0x01
                    data = bytes(data)
                    self.log["flipped"] = a.flip_at
                raw_at += len(data)
                if encode is not None:
                    data = encode(data)
                while data:
                    offset = self.log["body_bytes"]
                    if stall_at is not None and offset == stall_at and not self.log["stalled"]:
                        self.log["stalled"] = a.stall
                        await asyncio.sleep(a.stall)
                    if cut_at is not None and offset == cut_at:
                        await self.cut()
                        return
                    if give_up_at is not None and offset == give_up_at:
                        self.proxy.faults.given_up.add(path)
                        self.log["gave_up"] = True
                        await self.close_gracefully()
                        return
                    stop = len(data)
                    for at in (stall_at, cut_at, give_up_at):
                        if at is not None and offset < at < offset + stop:
                            stop = at - offset
                    await self.send(data[:stop], body=True)
                    data = data[stop:]
            if cut_at is not None and self.log["body_bytes"] == cut_at:
                await self.cut()
                return
            await self.close_gracefully()
        finally:
            reader.cancel()

    def chunk_encoder(self):
        """Bytes from upstream to the chunked coding: each run cut into chunks of 1 to 16 KiB
        (seeded, its own generator so the faults' draws do not shift), upper- or lower-case
        hex, with an extension; the end of the body (b"") as the last chunk and a trailer."""
        sizes = random.Random(self.args.seed)

        def encode(data):
            if not data:
                return b"0\r\nX-Fault-Proxy: chunked\r\n\r\n"
            out = bytearray()
            at = 0
            while at < len(data):
                n = min(len(data) - at, sizes.randint(1, 16384))
                size = f"{n:X}" if sizes.random() < 0.5 else f"{n:x}"
                out += f"{size};n=\"{at}\"\r\n".encode() + data[at:at + n] + b"\r\n"
                at += n
            return bytes(out)

        return encode

    async def send(self, data, body=False):
        view = memoryview(data)
        step = self.pacer.slice()
        for at in range(0, len(view), step):
            piece = view[at:at + step]
            await self.pacer.take(len(piece))
            self.writer.write(piece)
            await self.bounded(self.writer.drain())
            self.log["bytes"] += len(piece)
            if body:
                self.log["body_bytes"] += len(piece)

    async def close_gracefully(self):
        self.writer.close()
        try:
            await self.bounded(self.writer.wait_closed())
        except (OSError, asyncio.TimeoutError):
            pass

    async def cut(self):
        """An RST after the bytes so far have reached the client (RFC 9293 3.6.1: a close
        with SO_LINGER 0 aborts the connection)."""
        self.log.update(cut=True, cut_at=self.log["body_bytes"])
        sock = self.writer.get_extra_info("socket")
        # Bytes still queued would be thrown away by the abort: wait, bounded, until the
        # client's side has acknowledged them.
        end = time.monotonic() + 2
        while time.monotonic() < end:
            left = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ,
                                                  struct.pack("i", 0)))[0]
            if left == 0:
                break
            await asyncio.sleep(0.005)
        self.abort(self.writer)

    @staticmethod
    def abort(writer):
        sock = writer.get_extra_info("socket")
        if sock is not None and sock.fileno() >= 0:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.transport.abort()


class Proxy:
    def __init__(self, args):
        self.args = args
        self.faults = Faults(args)
        self.tasks = set()
        self.connections = set()
        self.busy = set()  # (client address, path) with a connection open, for --one-per-client
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None

    def write_log(self, record):
        if self.log_file is not None:
            self.log_file.write(json.dumps(record, ensure_ascii=False) + "\n")
            self.log_file.flush()

    async def handle(self, reader, writer):
        task = asyncio.current_task()
        self.tasks.add(task)
        connection = Connection(self, reader, writer)
        self.connections.add(connection)
        try:
            await connection.run()
        except asyncio.CancelledError:
            pass
        finally:
            self.tasks.discard(task)
            self.connections.discard(connection)

    async def main(self):
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for s in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(s, stop.set)
        host, port = parse_address(self.args.listen)
        server = await asyncio.start_server(self.handle, host, port, reuse_address=True,
                                            limit=HEAD_LIMIT, backlog=128)
        if self.args.ready:
            with open(self.args.ready, "w") as f:
                f.write(f"{os.getpid()}\n")
        await stop.wait()
        server.close()
        for task in list(self.tasks):
            task.cancel()
        if self.tasks:
            await asyncio.wait(list(self.tasks), timeout=5)
        # A connection still winding down on a loaded machine gets its line all the same.
        for connection in list(self.connections):
            connection.finish("proxy stopped")
        if self.log_file is not None:
            self.log_file.close()


def run(argv):
    args = options_parser().parse_args(argv)
    asyncio.run(Proxy(args).main())
    return 0


def start(state, argv):
    args = options_parser().parse_args(argv)  # wrong options fail here, not in the background
    os.makedirs(state, exist_ok=True)
    ready = os.path.join(state, "ready")
    if os.path.exists(ready):
        os.unlink(ready)
    extra = [] if args.log else ["--log", os.path.join(state, "connections.jsonl")]
    with open(os.path.join(state, "proxy.out"), "w") as out:
        child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "run", *argv, *extra, "--ready", ready],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
            start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(f"{child.pid}\n")
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if os.path.exists(ready):
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.02)
    with open(os.path.join(state, "proxy.out")) as f:
        sys.stderr.write("fault proxy did not start:\n" + f.read())
    stop(state)
    return 1


def running(pid):
    """True while the process exists and has not ended (a zombie whose parent has not reaped
    it yet has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def stop(state):
    pid_file = os.path.join(state, "pid")
    if not os.path.exists(pid_file):
        return 0
    with open(pid_file) as f:
        pid = int(f.read())
    try:
        os.kill(pid, signal.SIGTERM)
        end = time.monotonic() + 8
        while running(pid) and time.monotonic() < end:
            time.sleep(0.02)
        if running(pid):
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.unlink(pid_file)
    return 0


def main():
    argv = sys.argv[1:]
    if argv[:1] == ["run"]:
        return run(argv[1:])
    if argv[:1] == ["start"] and len(argv) >= 2:
        return start(argv[1], argv[2:])
    if argv[:1] == ["stop"] and len(argv) == 2:
        return stop(argv[1])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
