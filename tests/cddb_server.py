#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A CDDB and MusicBrainz server for the tests, on 127.0.0.1 only.

Usage: cddb_server.py STATE_DIR
Prints the port it listens on, then serves GET /~cddb/cddb.cgi and
/ws/2/discid/. Every request's path goes to STATE_DIR/requests.log, one a line,
and its time, path and User-Agent to STATE_DIR/agents.log. The answer to a
request is read afresh from STATE_DIR/answers.json, keyed by the CDDB command's
second word ("query", "read"), "moved" for any request under /moved/, "discid"
for a MusicBrainz disc id and "toc" for its table-of-contents query:
  {"query": {"status": 200, "body": "200 rock ...", "delay": 0, "size": 0,
             "encoding": "utf-8"}}
"status" is the HTTP status; "delay" seconds are waited before answering;
"size" > 0 sends that many bytes instead of the body; "encoding" names the
code the body is sent in (cp1252, latin-1; UTF-8 when missing); "location"
sends a Location header (the request's query is added to a path that has
none); "gzip" sends the body gzip-compressed, and status 406 to a client that
does not accept gzip; "trickle" sends the body one byte a second; "json" is
sent as the body, written as JSON; "retry_after" sends a Retry-After header. A
list of answers answers the requests of its key in turn, its last one for
every later request, counted afresh when answers.json changes. A path under
/accuraterip/ is answered with the file of that path under STATE_DIR, or 404
when there is none; "accuraterip" in answers.json (status, delay) replaces
that answer. /lookup2.php (the CUETools database) is answered by "ctdb", 404
when answers.json has none; a path under /release/ (the Cover Art Archive) by
"coverart", and one under /download/ with the file of that path under
STATE_DIR, or 404. The server ends when its parent does.
"""
import gzip
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = sys.argv[1]
TURNS = {"answers": None}  # the answers.json text the counts belong to, and the counts
LOCK = threading.Lock()


def pick(key):
    """The answer of the next request of `key`."""
    try:
        with open(os.path.join(STATE, "answers.json")) as f:
            text = f.read()
        answer = json.loads(text).get(key, {})
    except (OSError, ValueError):
        return {}
    if not isinstance(answer, list):
        return answer
    with LOCK:
        if TURNS["answers"] != text:
            TURNS.clear()
            TURNS["answers"] = text
        turn = TURNS.get(key, 0)
        TURNS[key] = turn + 1
    return answer[min(turn, len(answer) - 1)] if answer else {}


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(STATE, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        with open(os.path.join(STATE, "agents.log"), "a") as log:
            log.write("%.3f %s %s\n" % (time.time(), self.path, self.headers.get("User-Agent", "")))
        url = urllib.parse.urlparse(self.path)
        query = url.query
        cmd = urllib.parse.parse_qs(query).get("cmd", [""])[0].split(" ")
        key = cmd[1] if len(cmd) > 1 else ""
        if self.path.startswith("/moved/"):
            key = "moved"
        elif url.path.startswith("/ws/2/discid/"):
            key = "toc" if url.path == "/ws/2/discid/-" else "discid"
        elif self.path.startswith("/accuraterip/"):
            key = "accuraterip"
        elif url.path == "/lookup2.php":
            key = "ctdb"
        elif url.path.startswith("/release/"):
            key = "coverart"
        elif url.path.startswith("/download/"):
            key = "download"
        answer = pick(key)
        if key == "ctdb" and not answer:
            answer = {"status": 404, "body": "not found"}
        time.sleep(answer.get("delay", 0))
        body = answer.get("body", "500 Unknown command\r\n")
        if "json" in answer:
            body = json.dumps(answer["json"])
        body = body.encode(answer.get("encoding", "utf-8"))
        if key in ("accuraterip", "download") and "status" not in answer:
            path = os.path.join(STATE, urllib.parse.urlparse(self.path).path.lstrip("/").replace("..", "_"))
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                answer = {"status": 404}
                body = b"not found"
        size = answer.get("size", 0)
        status = answer.get("status", 200)
        if answer.get("gzip"):
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                body = gzip.compress(body)
            else:
                status, body = 406, b"gzip only"
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain")
            if "retry_after" in answer:
                self.send_header("Retry-After", str(answer["retry_after"]))
            if "location" in answer:
                location = answer["location"]
                if location.startswith("/") and "?" not in location:
                    location += "?" + query
                self.send_header("Location", location)
            if answer.get("gzip") and status != 406:
                self.send_header("Content-Encoding", "gzip")
            if answer.get("trickle"):
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            elif size:
                self.end_headers()  # no length: the client has to count
                chunk = b"x" * 65536
                while size > 0:
                    self.wfile.write(chunk[:size])
                    size -= len(chunk)
            else:
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
