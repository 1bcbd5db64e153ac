#!/usr/bin/env python3
"""A local stand-in for the vendor's web server.

Speaks the installer's REST contract under /wp-json/calyra2/v1/ (auth, validate, versions,
download, and with --installer-dir the installer's own announcement) over HTTP and, with --tls-port, HTTPS, with the accounts of accounts.json and
the products of catalog.json, whose archives it builds at start. Faults are switched on
through /_admin/fault, per endpoint and for a number of requests or for good.

    python3 tools/vendor-sim/vendor_sim.py --port 0 [--tls-port 0 --tls-dir DIR --ca-file F]

It prints "ORIGIN http://HOST:PORT" (and "TLS_ORIGIN https://...") and "READY" when it
serves. Admin endpoints (JSON in and out):
    POST /_admin/fault     {"endpoint": "auth|validate|versions|download|*", "mode": M,
                            "count": N (omit: until reset), plus the mode's own members}
    POST /_admin/reset     faults and the request log cleared
    GET  /_admin/requests  every request since the last reset: method, path, headers, body
    POST /_admin/token     {"username": U} -> {"token": T}, a signed-in session for U
    POST /_admin/revoke    {"token": T}: validate then answers {"valid": false}
    POST /_admin/versions  members replace those of the versions reply
    POST /_admin/blob      {"key": K, "size": N}: download?file=K serves N random bytes
    POST /_admin/pad       {"key": K, "mb": N}: product K's archive gains N MiB (until reset)
    POST /_admin/edit      {"key": K, "put": {NAME: {"text": T} | {"size": N}}, "remove": [NAME],
                            "rename": {OLD: NEW}, "stored": bool}: a next version of K's archive
    POST /_admin/archive   {"key": K, "base64": B}: product K's download is these bytes
Fault modes: close (the connection is closed without a reply), status (an answer with
"status" and an optional "body" (or binary "body_base64") and "content_type"), unauthorized (401), forbidden (403),
not_found_html (404 page), server_error (500), wp_error (a WordPress error object with
status 200), truncated (half the announced body, then the connection closes), no_length
(no Content-Length; the end of the body is the end of the connection), stall (silence for
"seconds", default 5, before the normal answer), slow (a download spread evenly over
"seconds", default 2, or at "rate" bytes a second), html_download (a web page as the
download), versions_not_object (a JSON array as the versions reply), cut (a download's
body stops after "bytes" bytes and the connection closes; with "rate", as slow as
that), ignore_ranges (a download answers 200 with the whole file even when a range is asked
for), changed (the download's file is replaced by a different one before the answer: a
new ETag and Last-Modified), weak_etag (the download's ETag is weak, W/"...", and so never
matches If-Range; also a member "weak_etag": true of any fault; a member "rate" of any fault
paces the download at that many bytes a second; "ignore_if_range": true serves a range
whatever If-Range says; "just_modified": true, a file changed within the second of the reply:
a weak ETag and a Last-Modified equal to the reply's Date; with "at", both are that
time in seconds, whenever the reply is sent), no_validator (neither ETag nor Last-Modified), bad_range (a 206 whose
Content-Range is off: "start" added to its first and last byte, "end" to its last, "total"
to the file's length; the bytes are the ones asked for), corrupt (the middle byte of the
body is inverted: a range with other bytes), rebuilt (before the answer the download's
archive is edited as /_admin/edit does, with the members "put", "remove", "rename",
"stored", and keeps the old file's ETag and Last-Modified: a rebuild deployed with the same
size and time; with "new_validator", a validator of its own), redirect (a download answered with "status",
default 302, and a Location: "location" with {cdn}, {origin}, {tls} and {key} replaced,
default "{cdn}/files/{key}.zip?sig=signed-secret": the product's archive on the second
origin, as a shop hands a file to a CDN with a signed URL). Any fault with "skip": N leaves the endpoint's
next N requests alone first (a fault in the middle of a session of ranged requests).

With --cdn-port the server also listens on a second plain HTTP origin ("CDN_ORIGIN"),
where /files/<key>.zip serves the product's archive without a session (faults on the
endpoint "files"). Each logged request says which origin it reached ("origin": main, tls,
cdn).

Downloads carry ETag and Last-Modified and honour "Range: bytes=N-" (and N-M): 206 with
Content-Range, unless "If-Range" names another version of the file (then 200, the whole
file); "bytes=-N" gives the last N bytes; a range that starts past the end gets 416.
"""
import argparse
import atexit
import base64
import email.utils
import fcntl
import hashlib
import http.server
import json
import os
import re
import secrets
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from urllib.parse import parse_qs, urlsplit

import products

HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE = "/wp-json/calyra2/v1/"
NOT_FOUND_PAGE = (b"<!DOCTYPE html><html><head><title>Page not found</title></head>"
                  b"<body><h1>Oops! That page can&rsquo;t be found.</h1></body></html>")
ERROR_PAGE = (b"<!DOCTYPE html><html><head><title>Error</title></head>"
              b"<body><p>There has been a critical error on this website.</p></body></html>")


class ServerState:
    def __init__(self, accounts, catalog, archives, sessions_file=None):
        self.lock = threading.Lock()
        self.accounts = {a["username"]: a for a in accounts["accounts"]}
        self.wrong_status = accounts.get("wrong_credentials_status", 401)
        self.catalog = catalog
        self.archives = archives
        self.built_archives = dict(archives)
        self.versions = {p["version_member"]: p["version"] for p in catalog.values()}
        self.tokens = {}
        self.revoked = set()
        # Sessions kept in a file outlive a restart, as they do on the real server.
        self.sessions_file = sessions_file
        if sessions_file and os.path.exists(sessions_file):
            try:
                with open(sessions_file) as f:
                    saved = json.load(f)
                self.tokens = dict(saved.get("tokens", {}))
                self.revoked = set(saved.get("revoked", []))
            except (OSError, ValueError):
                pass
        self.faults = []
        self.requests = []
        self.changes = 0  # files replaced by the "changed" fault
        self.validators = {}  # path -> (ETag, Last-Modified) a rebuilt file kept
        self.installer_dir = None  # where the published installers are (--installer-dir)

    def take_fault(self, endpoint):
        with self.lock:
            for fault in self.faults:
                if fault.get("endpoint", "*") not in ("*", endpoint):
                    continue
                if fault.get("skip", 0) > 0:  # the first requests are answered as usual
                    fault["skip"] -= 1
                    continue
                count = fault.get("count")
                if count is not None:
                    fault["count"] = count - 1
                    if fault["count"] <= 0:
                        self.faults.remove(fault)
                return dict(fault)
        return None

    def issue_token(self, username):
        token = secrets.token_urlsafe(24)
        with self.lock:
            self.tokens[token] = username
            self.save_sessions()
        return token

    def revoke(self, token):
        with self.lock:
            self.revoked.add(token)
            self.save_sessions()

    def save_sessions(self):
        if not self.sessions_file:
            return
        temp = self.sessions_file + ".tmp"
        with open(temp, "w") as f:
            json.dump({"tokens": self.tokens, "revoked": sorted(self.revoked)}, f)
        os.replace(temp, self.sessions_file)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VendorSim/1.0"
    state = None  # set by main

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("vendor-sim: " + (fmt % args) + "\n")

    # Replies -----------------------------------------------------------------------------

    def reply(self, status, body, content_type="application/json; charset=UTF-8",
              length=True, extra=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def wp_error(self, status, code, message):
        self.reply(status, {"code": code, "message": message, "data": {"status": status}})

    # Dispatch ----------------------------------------------------------------------------

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def date_time_string(self, timestamp=None):
        # A reply's Date and a file "just modified" name the same second.
        return super().date_time_string(timestamp if timestamp is not None else self.reply_time)

    def handle_any(self):
        self.spread_seconds = 0  # a connection's handler serves several requests
        self.spread_rate = 0
        self.reply_time = None
        self.just_modified = False
        self.modified_at = None
        self.cut_after = None
        self.ignore_ranges = False
        self.weak_etag = False
        self.ignore_if_range = False
        self.no_validator = False
        self.range_shift = (0, 0, 0)
        self.corrupt = False
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        if url.path.startswith("/_admin/"):
            return self.admin(url.path[len("/_admin/"):], body)
        with self.state.lock:
            self.state.requests.append({
                "method": self.command, "path": self.path, "origin": self.server.label,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })
            del self.state.requests[:-500]
        if url.path.startswith("/files/") and url.path.endswith(".zip"):
            fault = self.state.take_fault("files")
            if fault and self.apply_fault(fault, "files"):
                return
            return self.serve_archive(url.path[len("/files/"):-len(".zip")])
        if url.path.startswith("/installers/"):
            fault = self.state.take_fault("installers")
            if fault and self.apply_fault(fault, "installers"):
                return
            return self.serve_installer(url.path[len("/installers/"):])
        if not url.path.startswith(NAMESPACE):
            return self.reply(404, NOT_FOUND_PAGE, "text/html; charset=UTF-8")
        endpoint = url.path[len(NAMESPACE):]
        routes = {("POST", "auth"): self.auth, ("GET", "validate"): self.validate,
                  ("GET", "versions"): self.versions, ("GET", "download"): self.download,
                  ("GET", "installer"): self.installer}
        route = routes.get((self.command, endpoint))
        if route is None:
            return self.wp_error(404, "rest_no_route",
                                 "No route was found matching the URL and request method.")
        fault = self.state.take_fault(endpoint)
        if fault and self.apply_fault(fault, endpoint):
            return
        route(body, parse_qs(url.query))

    def apply_fault(self, fault, endpoint):
        """Answers for a fault; False when the normal answer should follow."""
        mode = fault["mode"]
        self.weak_etag = bool(fault.get("weak_etag", False))
        self.just_modified = bool(fault.get("just_modified", False))
        self.modified_at = fault.get("at")  # a fixed reply time, for "just_modified"
        self.ignore_if_range = bool(fault.get("ignore_if_range", False))
        self.no_validator = bool(fault.get("no_validator", False))
        self.spread_rate = float(fault.get("rate", 0))  # any fault may pace the download
        if mode == "close":
            self.close_connection = True
            return True
        if mode == "stall":
            time.sleep(float(fault.get("seconds", 5)))
            return False
        if mode == "slow":
            self.spread_seconds = float(fault.get("seconds", 2))
            self.spread_rate = float(fault.get("rate", 0))
            return False
        if mode == "cut":
            self.cut_after = int(fault.get("bytes", 0))
            self.spread_rate = float(fault.get("rate", 0))
            return False
        if mode == "ignore_ranges":
            self.ignore_ranges = True
            return False
        if mode == "changed":
            self.change_download()
            return False
        if mode == "rebuilt":
            self.rebuild_download(fault)
            return False
        if mode == "weak_etag":
            self.weak_etag = True
            return False
        if mode == "no_validator":
            self.no_validator = True
            return False
        if mode == "corrupt":
            self.corrupt = True
            return False
        if mode == "bad_range":
            self.range_shift = (int(fault.get("start", 0)), int(fault.get("end", 0)),
                                int(fault.get("total", 0)))
            return False
        if mode == "redirect":
            key = parse_qs(urlsplit(self.path).query).get("file", [""])[0]
            location = fault.get("location", "{cdn}/files/{key}.zip?sig=signed-secret")
            for name, value in (("{cdn}", self.server.origins.get("cdn", "")),
                                ("{origin}", self.server.origins.get("main", "")),
                                ("{tls}", self.server.origins.get("tls", "")), ("{key}", key)):
                location = location.replace(name, value)
            self.reply(int(fault.get("status", 302)), "", "text/html",
                       extra={"Location": location})
            return True
        if mode == "status":
            body = fault.get("body", "")
            if "body_base64" in fault:
                body = base64.b64decode(fault["body_base64"])
            self.reply(int(fault["status"]), body,
                       fault.get("content_type", "application/json; charset=UTF-8"))
        elif mode == "unauthorized":
            self.wp_error(401, "rest_forbidden", "Sorry, you are not allowed to do that.")
        elif mode == "forbidden":
            self.wp_error(403, "rest_forbidden", "Sorry, you are not allowed to do that.")
        elif mode == "not_found_html":
            self.reply(404, NOT_FOUND_PAGE, "text/html; charset=UTF-8")
        elif mode == "server_error":
            self.reply(500, ERROR_PAGE, "text/html; charset=UTF-8")
        elif mode == "wp_error":
            self.reply(200, {"code": "rest_no_route", "message": "No route was found.",
                             "data": {"status": 404}})
        elif mode == "html_download":
            self.reply(200, NOT_FOUND_PAGE, "text/html; charset=UTF-8")
        elif mode == "versions_not_object":
            self.reply(200, [self.state.versions])
        elif mode in ("truncated", "no_length"):
            self.close_connection = True
            return self.broken_body(endpoint, mode)
        else:
            self.wp_error(500, "vendor_sim_unknown_fault", f"Unknown fault mode {mode}.")
        return True

    def broken_body(self, endpoint, mode):
        if endpoint in ("download", "files"):
            key = self.request_key()
            path = self.state.archives.get(key)
            with open(path, "rb") as f:
                data = f.read()
        elif endpoint == "versions":
            data = json.dumps(self.state.versions).encode()
        else:
            data = json.dumps({"valid": True}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "truncated":
            self.send_header("Content-Length", str(len(data)))
            data = data[:len(data) // 2]
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        return True

    # The contract ------------------------------------------------------------------------

    def bearer_user(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return None
        token = header[len("Bearer "):]
        with self.state.lock:
            if token in self.state.revoked:
                return None
            return self.state.tokens.get(token)

    def auth(self, body, _query):
        try:
            request = json.loads(body.decode("utf-8"))
            username, password = request["username"], request["password"]
        except (ValueError, KeyError, TypeError):
            return self.wp_error(400, "rest_invalid_param", "Missing username or password.")
        account = self.state.accounts.get(username)
        if account is None or account["password"] != password:
            return self.wp_error(self.state.wrong_status, "invalid_credentials",
                                 "Invalid username or password.")
        if "refusal" in account:
            return self.reply(200, {"success": False, "message": account["refusal"]})
        token = self.state.issue_token(username)
        self.reply(200, {"success": True, "token": token,
                         "username": account.get("display_name", username)})

    def validate(self, _body, _query):
        if not self.headers.get("Authorization", "").startswith("Bearer "):
            return self.wp_error(401, "rest_forbidden", "Sorry, you are not allowed to do that.")
        self.reply(200, {"valid": self.bearer_user() is not None})

    def versions(self, _body, _query):
        with self.state.lock:
            versions = dict(self.state.versions)
        self.reply(200, versions)

    def download(self, _body, query):
        if self.bearer_user() is None:
            return self.wp_error(401, "rest_forbidden", "Please sign in again.")
        self.serve_archive(query.get("file", [""])[0])

    def serve_archive(self, key):
        path = self.state.archives.get(key)
        if path is None:
            return self.wp_error(404, "unknown_file", "No such product.")
        self.serve_file(path, f"{key}.zip", "application/zip")

    def installer(self, _body, _query):
        found = newest_installer(self.state.installer_dir)
        if found is None:
            return self.wp_error(404, "no_installer", "No installer is published.")
        version, path = found
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(path + ".sig", "rb") as f:
            signature = base64.b64encode(f.read()).decode("ascii")
        name = os.path.basename(path)
        self.reply(200, {"version": version, "url": self.server.origins[self.server.label]
                         + "/installers/" + name, "size": os.path.getsize(path),
                         "sha256": digest, "signature": signature})

    def serve_installer(self, name):
        found = newest_installer(self.state.installer_dir, name)
        if found is None:
            return self.reply(404, NOT_FOUND_PAGE, "text/html; charset=UTF-8")
        self.serve_file(found[1], name, "application/vnd.microsoft.portable-executable")

    def serve_file(self, path, filename, content_type):
        size = os.path.getsize(path)
        etag, modified = self.validator_of(path)
        if self.just_modified:
            # Changed within the second the reply is sent, as Apache tells it: a weak ETag,
            # and a Last-Modified that is the reply's Date (so a date sent back in If-Range
            # a second later no longer matches).
            self.reply_time = float(self.modified_at or time.time())
            modified = email.utils.formatdate(self.reply_time, usegmt=True)
        if self.weak_etag or self.just_modified:
            # A weak validator never matches If-Range: ranges need the strong comparison.
            etag = "W/" + etag
        start, end = 0, size - 1
        partial = False
        wanted = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if (wanted.startswith("bytes=") and not self.ignore_ranges
                and (if_range is None or self.ignore_if_range
                     or (if_range in (etag, modified) and not if_range.startswith("W/")))):
            first, _, last = wanted[len("bytes="):].partition("-")
            try:
                if first:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                else:  # "-N": the last N bytes
                    start, end = max(0, size - int(last)), size - 1
                partial = True
            except ValueError:
                start, end = 0, size - 1
            if partial and start >= size:
                self.send_response(416)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        length = end - start + 1
        self.send_response(206 if partial else 200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        if partial:
            shift_start, shift_end, shift_total = self.range_shift
            self.send_header("Content-Range", f"bytes {start + shift_start}-"
                                              f"{end + shift_start + shift_end}"
                                              f"/{size + shift_total}")
        self.send_header("Accept-Ranges", "bytes")
        if not self.no_validator:
            self.send_header("ETag", etag)
            self.send_header("Last-Modified", modified)
        self.send_header("Content-Disposition", f'attachment; filename="{filename}"')
        if self.cut_after is not None:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            remaining = length if self.cut_after is None else min(length, self.cut_after)
            seconds = length / self.spread_rate if self.spread_rate else self.spread_seconds
            # Forty even pieces when spread over time, so a client sees the download advance.
            piece = max(1, -(-length // 40)) if seconds else 1 << 20
            flip = length // 2 if self.corrupt else -1  # one byte of the body, inverted
            sent = 0
            while remaining > 0 and (data := f.read(min(piece, remaining))):
                if sent <= flip < sent + len(data):
                    data = bytearray(data)
                    data[flip - sent] ^= 0xFF
                    data = bytes(data)
                sent += len(data)
                self.wfile.write(data)
                remaining -= len(data)
                if seconds:
                    self.wfile.flush()
                    time.sleep(seconds / 40)
        self.wfile.flush()

    def validator_of(self, path):
        """The ETag and Last-Modified a static file server gives the file."""
        with self.state.lock:
            if path in self.state.validators:
                return self.state.validators[path]
        info = os.stat(path)
        return (f'"{info.st_size:x}-{info.st_mtime_ns:x}-{info.st_ino:x}"',
                email.utils.formatdate(info.st_mtime, usegmt=True))

    def rebuild_download(self, fault):
        """The download's archive edited as "edit" does, but served under the old file's
        ETag and Last-Modified: a rebuild deployed with the same size and time."""
        key = self.request_key()
        with self.state.lock:
            path = self.state.archives.get(key)
        validator = self.validator_of(path)
        rebuilt = os.path.join(self.server.data_dir, f"{key}-rebuilt-{secrets.token_hex(4)}.zip")
        products.edit_archive(path, rebuilt, fault.get("put", {}), fault.get("remove", []),
                              fault.get("rename", {}), fault.get("stored", False))
        with self.state.lock:
            if not fault.get("new_validator", False):
                self.state.validators[rebuilt] = validator
            self.state.archives[key] = rebuilt

    def request_key(self):
        url = urlsplit(self.path)
        if url.path.startswith("/files/"):
            return url.path[len("/files/"):-len(".zip")]
        return parse_qs(url.query).get("file", [""])[0]

    def change_download(self):
        """The download's file becomes a different one: new bytes, a new ETag."""
        key = self.request_key()
        with self.state.lock:
            path = self.state.archives.get(key)
        if path is None:
            return
        self.state.changes += 1
        changed = os.path.join(self.server.data_dir, f"{key}-changed-{self.state.changes}")
        if path.endswith(".bin"):
            with open(changed, "wb") as f:
                f.write(os.urandom(os.path.getsize(path)))
        else:
            shutil.copyfile(path, changed)
            with zipfile.ZipFile(changed, "a", zipfile.ZIP_STORED) as archive:
                folder = self.state.catalog[key]["folder"]
                archive.writestr(f"{folder}/changed-{self.state.changes}.bin", os.urandom(4096))
        with self.state.lock:
            self.state.archives[key] = changed

    # Administration ----------------------------------------------------------------------

    def admin(self, action, body):
        try:
            request = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return self.reply(400, {"error": "body is not JSON"})
        state = self.state
        if action == "fault":
            with state.lock:
                state.faults.append(request)
            return self.reply(200, {"ok": True})
        if action == "reset":
            with state.lock:
                state.faults.clear()
                state.requests.clear()
                state.archives.update(state.built_archives)
            return self.reply(200, {"ok": True})
        if action == "requests":
            with state.lock:
                return self.reply(200, list(state.requests))
        if action == "token":
            return self.reply(200, {"token": state.issue_token(request.get("username", "demo"))})
        if action == "revoke":
            state.revoke(request.get("token", ""))
            return self.reply(200, {"ok": True})
        if action == "blob":
            # A download of `size` random bytes under the key `key`, for transfer tests.
            path = os.path.join(self.server.data_dir, request["key"] + ".bin")
            with open(path, "wb") as f:
                remaining = int(request["size"])
                while remaining > 0:
                    piece = min(remaining, 1 << 20)
                    f.write(os.urandom(piece))
                    remaining -= piece
            with state.lock:
                state.archives[request["key"]] = deployed(path)
            return self.reply(200, {"ok": True})
        if action == "pad":
            # The product's archive with a stored member of `mb` MiB of random bytes added
            # under its folder, until the next reset: a download that takes several reads.
            key = request["key"]
            path = os.path.join(self.server.data_dir, f"{key}-padded.zip")
            shutil.copyfile(state.built_archives[key], path)
            folder = state.catalog[key]["folder"]
            with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as archive:
                archive.writestr(f"{folder}/padding.bin", os.urandom(int(request["mb"]) << 20))
            with state.lock:
                state.archives[key] = deployed(path)
            return self.reply(200, {"ok": True})
        if action == "archive":
            # Product K's download becomes the given bytes, until the next reset.
            key = request["key"]
            path = os.path.join(self.server.data_dir, f"{key}-given-{secrets.token_hex(4)}.zip")
            with open(path, "wb") as f:
                f.write(base64.b64decode(request["base64"]))
            with state.lock:
                state.archives[key] = deployed(path)
            return self.reply(200, {"ok": True})
        if action == "edit":
            # A next version of product K's current archive: members put (replaced in place,
            # or added at the end) as "text" or "size" random bytes, removed, or renamed;
            # every other member copied with its own compression. Until the next reset.
            key = request["key"]
            with state.lock:
                source = state.archives[key]
            path = os.path.join(self.server.data_dir, f"{key}-edited-{secrets.token_hex(4)}.zip")
            products.edit_archive(source, path, request.get("put", {}), request.get("remove", []),
                                  request.get("rename", {}), request.get("stored", False))
            with state.lock:
                state.archives[key] = deployed(path)
            return self.reply(200, {"ok": True})
        if action == "versions":
            with state.lock:
                state.versions.update(request)
            return self.reply(200, {"ok": True})
        self.reply(404, {"error": "unknown admin action"})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    label = "main"
    origins = {}
    allow_reuse_address = True
    verbose = False


INSTALLER_NAME = re.compile(r"OrvaneInstaller-(\d{1,5}(?:\.\d{1,5}){0,3})\.exe")


def newest_installer(folder, name=None):
    """(version, path) of the newest signed installer in the folder (or of the one named),
    as the vendor publishes it: OrvaneInstaller-<version>.exe with its .sig beside it."""
    if not folder or not os.path.isdir(folder):
        return None
    found = []
    for entry in os.listdir(folder):
        match = INSTALLER_NAME.fullmatch(entry)
        path = os.path.join(folder, entry)
        if (match and (name is None or entry == name) and os.path.isfile(path)
                and os.path.isfile(path + ".sig")):
            found.append((tuple(int(p) for p in match.group(1).split(".")), match.group(1), path))
    if not found:
        return None
    _, version, path = max(found)
    return version, path


def deployed(path):
    """The file's time set a minute back, as a file put on a server a while before anyone
    asks for it: its Last-Modified is then a strong validator (a file changed within the
    second of a reply is the fault "just_modified")."""
    ago = time.time_ns() - 60 * 10**9
    os.utime(path, ns=(ago, ago))
    return path


def make_certificates(tls_dir, work_dir):
    """A CA kept in tls_dir (made once, so it need be trusted once) and a server
    certificate for localhost, 127.0.0.1 and ::1 signed by it at every start, in work_dir.
    Several servers may start at once: the CA is made under a lock."""
    os.makedirs(tls_dir, exist_ok=True)
    ca_key, ca_crt = os.path.join(tls_dir, "ca.key"), os.path.join(tls_dir, "ca.crt")
    run = lambda *args: subprocess.run(["openssl", *args], check=True,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(tls_dir, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (os.path.exists(ca_key) and os.path.exists(ca_crt)):
            run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key + ".new",
                "-out", ca_crt + ".new", "-days", "3650", "-subj", "/CN=Orvane Vendor Sim Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            os.replace(ca_key + ".new", ca_key)
            os.replace(ca_crt + ".new", ca_crt)
    key, csr, crt = (os.path.join(work_dir, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(work_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
        "-set_serial", str(secrets.randbits(63)), "-out", crt, "-days", "825", "-extfile", ext)
    return ca_crt, crt, key


def origin(scheme, server):
    host, port = server.server_address[:2]
    if scheme == "https" and host in ("127.0.0.1", "::1"):
        host = "localhost"  # the name in the certificate; not every client checks IP names
    if ":" in host:
        host = f"[{host}]"
    return f"{scheme}://{host}:{port}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", type=int, default=0, help="HTTP port (0: any free one)")
    parser.add_argument("--tls-port", type=int, help="also serve HTTPS on this port (0: any)")
    parser.add_argument("--cdn-port", type=int,
                        help="also serve /files/ on a second HTTP origin on this port (0: any)")
    parser.add_argument("--tls-dir", default=os.path.join(tempfile.gettempdir(), "orvane-vendor-sim-tls"),
                        help="where the test CA is kept between runs")
    parser.add_argument("--ca-file", help="copy the CA certificate (PEM) to this file")
    parser.add_argument("--accounts", default=os.path.join(HERE, "accounts.json"))
    parser.add_argument("--catalog", default=os.path.join(HERE, "catalog.json"))
    parser.add_argument("--data-dir", help="where the archives are built (default: a temp folder)")
    parser.add_argument("--large-glider-mb", type=int, default=0,
                        help="serve a generated glider archive of about this many MiB unpacked")
    parser.add_argument("--make-large-archive", metavar="PATH",
                        help="only write a large glider archive (--large-glider-mb) and exit")
    parser.add_argument("--sessions-file",
                        help="keep signed-in sessions in this file across restarts")
    parser.add_argument("--installer-dir",
                        help="publish the newest OrvaneInstaller-<version>.exe (with its .sig) "
                             "found here through the installer endpoint")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    if args.make_large_archive:
        products.build_large_glider(args.make_large_archive, args.large_glider_mb or 1024)
        return

    with open(args.accounts) as f:
        accounts = json.load(f)
    with open(args.catalog) as f:
        catalog = json.load(f)
    data_dir = args.data_dir or tempfile.mkdtemp(prefix="orvane-vendor-sim-")
    if not args.data_dir:
        # A folder of its own goes with the server, however it is stopped (a kill is SIGTERM).
        atexit.register(shutil.rmtree, data_dir, True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    archives = products.build_archives(catalog, data_dir)
    if args.large_glider_mb:
        large = os.path.join(data_dir, f"calyra-large-{args.large_glider_mb}.zip")
        if not os.path.exists(large):
            products.build_large_glider(large, args.large_glider_mb)
        archives["calyra"] = large
    archives = {key: deployed(path) for key, path in archives.items()}

    Handler.state = ServerState(accounts, catalog, archives, args.sessions_file)
    Handler.state.installer_dir = args.installer_dir
    Server.verbose = args.verbose
    Server.data_dir = data_dir
    servers = [Server((args.host, args.port), Handler)]
    servers[0].label = "main"
    origins = {"main": origin("http", servers[0])}
    print("ORIGIN " + origins["main"], flush=True)
    if args.cdn_port is not None:
        cdn = Server((args.host, args.cdn_port), Handler)
        cdn.label = "cdn"
        servers.append(cdn)
        origins["cdn"] = origin("http", cdn)
        print("CDN_ORIGIN " + origins["cdn"], flush=True)
    if args.tls_port is not None:
        ca_crt, crt, key = make_certificates(args.tls_dir, data_dir)
        if args.ca_file:
            shutil.copyfile(ca_crt, args.ca_file)
        tls = Server((args.host, args.tls_port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        tls.label = "tls"
        servers.append(tls)
        origins["tls"] = origin("https", tls)
        print("TLS_ORIGIN " + origins["tls"], flush=True)
    for server in servers:
        server.origins = origins
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", flush=True)
    try:
        servers[0].serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
