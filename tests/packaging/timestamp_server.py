#!/usr/bin/env python3
"""An RFC 3161 time-stamp server on the loopback interface, for the signing test: answers each
POSTed time-stamp query with openssl's reply, signed by the test authority's time-stamp
certificate. Prints its port, then serves until it is ended or 120 seconds have passed.

    timestamp_server.py OPENSSL_TS_CONFIG
"""
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

config = sys.argv[1]


class TimestampHandler(BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as folder:
            query_file = Path(folder) / "query.tsq"
            reply_file = Path(folder) / "reply.tsr"
            query_file.write_bytes(query)
            made = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", str(query_file),
                 "-out", str(reply_file)], capture_output=True)
            if made.returncode != 0:
                self.send_error(500, made.stderr.decode(errors="replace")[:200])
                return
            reply = reply_file.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", 0), TimestampHandler)
print(server.server_address[1], flush=True)
threading.Timer(120, server.shutdown).start()
server.serve_forever()
