"""A camera server on 127.0.0.1 that misbehaves on request, the way real networks do.

It serves a valid camera page ("/?username=...") and JPEG frames ("/frame?cam=N&size=..."),
and the test switches what frame requests get while the viewer runs:

    with HostileServer(jpeg=make_jpeg("#00FF00")) as s:
        s.set_mode("silent")        # accept, read the request, never answer
        s.set_mode("trickle")       # the answer at one byte a second
        s.set_mode("reset_every_other")  # every other connection is reset (RST)
        s.set_mode("redirect_loop") # 302 to the same frame, one hop more each time
        s.set_mode("big", size=50 << 20)  # a frame body of that many bytes
        s.set_mode("headers", headers=[("Signal", "")], body=b"")
        s.set_mode("trickle_body")  # the headers at once, then a body byte every 0.5 s
        s.set_mode("slow", jpeg=pad_jpeg(blue, 60000), rate=4096)  # a steady 4 KB/s body
        s.set_mode("half_close", jpeg=red)  # half the picture's data, then the close
        s.set_mode("half_close", jpeg=red, declared=False)  # the same, delimited by the close
        s.set_mode("half_silent", jpeg=red)  # half the picture's data, then nothing
        s.set_mode("garbage", body=b"...", status=404)  # a body that is no JPEG
        s.set_mode("normal", jpeg=blue)
        s.go_down(); s.come_back()  # a restart: listener and connections gone, same port
        s.set_list_mode("silent")      # camera-list requests are read and never answered
        s.set_list_mode("no_cameras")  # a page without cameras, as for a wrong login
        s.set_list_mode("error")       # 503 Service Unavailable
        s.set_list_mode("normal")

Every mode that sends a picture sends `jpeg` when given, else the server's own `jpeg`, so a
test can tell by its colour which mode a picture on the screen came from. Each set_mode
starts the counters again, in the same step as the change.

Leaving a mode that holds a request ("silent", the trickles, "slow", "half_silent"), or a list
mode that does, closes the connections held so far, so the request waiting on them fails at
once, as after a server restart. The counters say what the viewer did: frame requests seen,
how many were unanswered at once (at most), the redirect hops, and camera-list requests
("pages", counted as they arrive whether answered or not, never reset).

`listener`, a socket already listening (harness.ClosedPort.listen()), is taken as the first
listener, so the port is never free for another process to take in between.
"""

import select
import socket
import subprocess
import threading
import time
from urllib.parse import parse_qs, urlsplit


def make_jpeg(colour, width=320, height=240):
    """JPEG bytes of one plain colour, made by ImageMagick."""
    return subprocess.run(["/usr/bin/convert", "-size", f"{width}x{height}", f"xc:{colour}",
                           "-quality", "95", "jpg:-"], check=True, capture_output=True).stdout


def pad_jpeg(jpeg, size):
    """The same picture grown to at least `size` bytes by comment segments right after the
    start marker, which decoders skip: a large body that decodes to the same plain colour."""
    if jpeg[:2] != b"\xff\xd8":
        raise ValueError("not a JPEG")
    padding = b""
    while len(jpeg) + len(padding) < size:
        payload = min(65533, max(1, size - len(jpeg) - len(padding) - 4))
        padding += b"\xff\xfe" + (payload + 2).to_bytes(2, "big") + b"c" * payload
    return jpeg[:2] + padding + jpeg[2:]


def half_of(jpeg):
    """Where to cut a picture so that half its coded data is there: the middle between the
    start of the scan and the end. Shown, such a body would be a part picture over grey."""
    scan = jpeg.rfind(b"\xff\xda")
    start = scan if scan >= 0 else 0
    return start + (len(jpeg) - start) // 2


ERROR_PAGE = (b"<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
              b"<p>The requested camera is not available.</p></body></html>")
SERVER_ERROR_PAGE = b"<html><body><h1>503 Service Unavailable</h1></body></html>"
# Every link of the page is a camera to the viewer, so this one has none.
LOGIN_PAGE = "<html><body>\r\nНеверное имя пользователя или пароль\r\n</body></html>"


class HostileServer:
    def __init__(self, cameras=2, jpeg=b"", port=0, listener=None):
        self.cameras = cameras
        self.jpeg = jpeg
        self.port = port if listener is None else listener.getsockname()[1]
        self._given_listener = listener
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._mode = "normal"
        self._params = {}
        self._generation = 0  # bumped at every mode change and at go_down
        self._list_mode = "normal"
        self._list_generation = 0  # the same for the list mode
        self._stopping = False
        self._listener = None
        self._accept_thread = None
        self._connections = set()
        self._unanswered_on = {}  # connection -> the release of its unanswered frame request
        self._accepted = 0
        self.pages = 0
        self.frame_requests = 0
        self.unanswered = 0
        self.max_unanswered = 0
        self.max_hop = 0
        self.targets = []

    # --- control -------------------------------------------------------------------------

    def __enter__(self):
        self.come_back()
        return self

    def __exit__(self, *exc):
        with self._lock:
            self._stopping = True
            self._generation += 1
            self._list_generation += 1
            self._changed.notify_all()
        self._close_listener()
        self._drop_connections()
        return False

    def set_mode(self, mode, **params):
        """From now on frame requests get `mode`, and the counters start again at the same
        moment: every request they count was served in that mode."""
        with self._lock:
            self._mode = mode
            self._params = params
            self._generation += 1
            self._reset_counters_locked()
            self._changed.notify_all()

    def set_list_mode(self, mode):
        """From now on camera-list requests get `mode`: "normal", "silent", "no_cameras" or
        "error"."""
        with self._lock:
            self._list_mode = mode
            self._list_generation += 1
            self._changed.notify_all()

    def reset_counters(self):
        with self._lock:
            self._reset_counters_locked()

    def _reset_counters_locked(self):
        self.max_unanswered = self.unanswered
        self.max_hop = 0
        self.frame_requests = 0
        self.targets = []

    def counters(self):
        with self._lock:
            return {"frames": self.frame_requests, "unanswered": self.unanswered,
                    "max_unanswered": self.max_unanswered, "max_hop": self.max_hop,
                    "pages": self.pages}

    def go_down(self):
        """The server process ends: the port is closed and every connection dropped."""
        with self._lock:
            self._generation += 1
            self._list_generation += 1
            self._changed.notify_all()
        self._close_listener()
        self._drop_connections()

    def come_back(self):
        """A new server process listens on the same port."""
        listener, self._given_listener = self._given_listener, None
        if listener is None:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(("127.0.0.1", self.port))
            listener.listen(16)
        self.port = listener.getsockname()[1]
        self._listener = listener
        self._accept_thread = threading.Thread(target=self._accept_loop, args=(listener,), daemon=True)
        self._accept_thread.start()

    # --- inside --------------------------------------------------------------------------

    def _close_listener(self):
        listener, self._listener = self._listener, None
        if listener is not None:
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.close()
        if self._accept_thread is not None:
            self._accept_thread.join(timeout=10)
            self._accept_thread = None

    def _drop_connections(self):
        with self._lock:
            connections = list(self._connections)
        for c in connections:
            try:
                c.shutdown(socket.SHUT_RDWR)  # wakes the thread reading it; that one closes it
            except OSError:
                pass

    @staticmethod
    def _reset(conn):
        try:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            conn.close()
        except OSError:
            pass

    def _accept_loop(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return  # the listener was closed
            with self._lock:
                if self._stopping:
                    conn.close()
                    return
                number = self._accepted
                self._accepted += 1
                self._connections.add(conn)
            threading.Thread(target=self._serve, args=(conn, number), daemon=True).start()

    def _read_request(self, conn, pending):
        while b"\r\n\r\n" not in pending:
            try:
                chunk = conn.recv(4096)
            except OSError:
                return None, b""
            if not chunk:
                return None, b""
            pending += chunk
            if len(pending) > 65536:
                return None, b""
        head, rest = pending.split(b"\r\n\r\n", 1)
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = line.split(" ")
        return (parts[1] if len(parts) >= 2 else "/"), rest

    def _serve(self, conn, number):
        pending = b""
        try:
            while True:
                target, pending = self._read_request(conn, pending)
                if target is None:
                    return
                if not self._answer(conn, number, target):
                    return
        finally:
            with self._lock:
                self._connections.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def _answer(self, conn, number, target):
        """False when the connection is to end."""
        if target.startswith("/?username="):
            with self._lock:
                self.pages += 1
                list_mode, list_generation = self._list_mode, self._list_generation
            if list_mode == "silent":
                self._hold(conn, lambda: self._list_generation != list_generation)
                return False
            if list_mode == "error":
                return self._send(conn, 503, SERVER_ERROR_PAGE, [("Content-Type", "text/html")])
            if list_mode == "no_cameras":
                page = LOGIN_PAGE
            else:
                page = "<html><body>\r\n" + "".join(
                    f'<a href="/frame?cam={i}">Камера {i}</a><br>\r\n' for i in range(self.cameras)) + \
                    "</body></html>"
            return self._send(conn, 200, page.encode("cp1251"), [("Content-Type", "text/html")])

        answered = False

        def done():
            nonlocal answered
            with self._lock:
                if not answered:
                    answered = True
                    self.unanswered -= 1
                    self._unanswered_on.pop(conn, None)

        self._release_abandoned()
        with self._lock:
            mode, params, generation = self._mode, dict(self._params), self._generation
            self.frame_requests += 1
            self.targets.append(target)
            self.unanswered += 1
            self.max_unanswered = max(self.max_unanswered, self.unanswered)
            self._unanswered_on[conn] = done
            hop = int(parse_qs(urlsplit(target).query).get("hop", ["0"])[0])
            self.max_hop = max(self.max_hop, hop)
        jpeg = params.get("jpeg", self.jpeg)

        def changed():
            return self._generation != generation

        def pause(seconds):
            """Waits; True when the mode changed or the viewer left meanwhile (the connection
            is then to end)."""
            return self._hold(conn, changed, seconds)

        try:
            if mode == "silent":
                self._hold(conn, changed)
                return False
            if mode == "trickle_body":
                response = self._response(200, jpeg, [("Content-Type", "image/jpeg")])
                head = len(response) - len(jpeg)
                if not self._send_raw(conn, response[:head]):
                    return False
                for i in range(head, len(response)):
                    if pause(params.get("interval", 0.5)):
                        return False
                    if i == len(response) - 1:
                        done()
                    if not self._send_raw(conn, response[i:i + 1]):
                        return False
                return True
            if mode == "slow":
                rate, tick = params.get("rate", 4096), 0.25
                response = self._response(200, jpeg, [("Content-Type", "image/jpeg")])
                head = len(response) - len(jpeg)
                if not self._send_raw(conn, response[:head]):
                    return False
                step = max(1, int(rate * tick))
                for i in range(head, len(response), step):
                    if pause(tick):
                        return False
                    if i + step >= len(response):
                        done()
                    if not self._send_raw(conn, response[i:i + step]):
                        return False
                return True
            if mode in ("half_close", "half_silent"):
                # Declared: shorter than its Content-Length. Undeclared: the close ends the
                # body, so only the picture itself can tell it was cut.
                declared = params.get("declared", True)
                headers = [("Content-Type", "image/jpeg")] + ([] if declared else [("Connection", "close")])
                response = self._response(200, jpeg, headers, length=declared)
                cut = len(response) - len(jpeg) + half_of(jpeg)
                if not self._send_raw(conn, response[:cut]):
                    return False
                if mode == "half_silent":
                    self._hold(conn, changed)
                return False
            if mode == "garbage":
                body = params.get("body", ERROR_PAGE)
                done()
                return self._send(conn, params.get("status", 200), body,
                                  [("Content-Type", params.get("content_type", "text/html"))])
            if mode == "trickle":
                response = self._response(200, jpeg, [("Content-Type", "image/jpeg")])
                for i in range(len(response)):
                    if i == len(response) - 1:
                        done()
                    if not self._send_raw(conn, response[i:i + 1]) or pause(1.0):
                        return False
                return True
            if mode == "reset_every_other":
                if number % 2 == 1:
                    done()
                    self._reset(conn)
                    return False
                done()
                self._send(conn, 200, jpeg, [("Content-Type", "image/jpeg"), ("Connection", "close")])
                return False
            if mode == "redirect_loop":
                base = target.split("&hop=")[0]
                done()
                return self._send(conn, 302, b"", [("Location", f"{base}&hop={hop + 1}")])
            if mode == "big":
                size = params.get("size", 50 << 20)
                body = jpeg + b"\0" * max(0, size - len(jpeg))
                done()
                return self._send(conn, 200, body, [("Content-Type", "image/jpeg")])
            if mode == "headers":
                done()
                return self._send(conn, 200, params.get("body", jpeg), params.get("headers", []))
            done()
            return self._send(conn, 200, jpeg, [("Content-Type", "image/jpeg"), ("Signal", "1")])
        finally:
            done()

    def _release_abandoned(self):
        """Requests whose connection the viewer has closed are no longer unanswered. Looked at
        when a new request comes, so one the viewer gave up on just before is never counted
        beside it, however late its own thread notices."""
        with self._lock:
            waiting = list(self._unanswered_on.items())
        for conn, done in waiting:
            if self._peer_gone(conn):
                done()

    @staticmethod
    def _peer_gone(conn):
        try:
            readable, _, _ = select.select([conn], [], [], 0)
            return bool(readable) and not conn.recv(1, socket.MSG_PEEK)
        except (OSError, ValueError):
            return True

    def _hold(self, conn, changed, seconds=None):
        """Holds the request until `changed()` (a mode change, go_down, the end) or until the
        viewer closes the connection, as a real server notices it, so a request the viewer
        gave up on no longer counts as unanswered: True then. False once `seconds` passed."""
        deadline = None if seconds is None else time.monotonic() + seconds
        while True:
            left = 0.2 if deadline is None else min(0.2, deadline - time.monotonic())
            with self._lock:
                if self._changed.wait_for(changed, timeout=max(0.0, left)):
                    return True
            if self._peer_gone(conn):
                return True
            if deadline is not None and time.monotonic() >= deadline:
                return False

    @staticmethod
    def _response(status, body, headers, length=True):
        reason = {200: "OK", 302: "Found", 404: "Not Found", 503: "Service Unavailable"}.get(status, "Status")
        head = f"HTTP/1.1 {status} {reason}\r\n"
        if length:
            head += f"Content-Length: {len(body)}\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers)
        return head.encode("latin-1") + b"\r\n" + body

    @staticmethod
    def _send_raw(conn, data):
        try:
            conn.sendall(data)
            return True
        except OSError:
            return False

    def _send(self, conn, status, body, headers):
        try:
            conn.sendall(self._response(status, body, headers))
            return True
        except OSError:
            return False
