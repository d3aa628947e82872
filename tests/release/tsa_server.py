"""A local RFC 3161 time-stamping service for the signing tests: each POST of a time-stamp
request (application/timestamp-query) is answered by `openssl ts -reply` with the TSA
certificate that test_cert.sh makes (application/timestamp-reply).
    tsa_server.py ADDRESS PORT CERT_DIR    prints "ready" once it listens; ends by itself after
                                           LIFETIME_S, or when killed"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

LIFETIME_S = 300
CONFIG = """[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def make_handler(cert_dir, config):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            query = self.rfile.read(length)
            reply = b""
            with tempfile.TemporaryDirectory() as scratch:
                query_file = os.path.join(scratch, "query.tsq")
                reply_file = os.path.join(scratch, "reply.tsr")
                with open(query_file, "wb") as f:
                    f.write(query)
                run = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", query_file,
                     "-signer", os.path.join(cert_dir, "tsa.pem"),
                     "-inkey", os.path.join(cert_dir, "tsa.key"), "-out", reply_file],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False, timeout=30)
                if run.returncode == 0:
                    with open(reply_file, "rb") as f:
                        reply = f.read()
                else:
                    sys.stderr.write(run.stderr.decode(errors="replace"))
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    return Handler


def main(address, port, cert_dir):
    config = os.path.join(cert_dir, "tsa.cnf")
    serial = os.path.join(cert_dir, "tsa.serial")
    with open(serial, "w", encoding="ascii") as f:
        f.write("01\n")
    with open(config, "w", encoding="ascii") as f:
        f.write(CONFIG.format(serial=serial))
    server = http.server.HTTPServer((address, int(port)), make_handler(cert_dir, config))
    timer = threading.Timer(LIFETIME_S, server.shutdown)
    timer.daemon = True
    timer.start()
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(*sys.argv[1:4])
