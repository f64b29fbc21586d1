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
        s.set_mode("normal")
        s.go_down(); s.come_back()  # a restart: listener and connections gone, same port

Each set_mode starts the counters again, in the same step as the change.

Leaving "silent" or "trickle" closes the connections held so far, so the request waiting on
them fails at once, as after a server restart. The counters say what the viewer did: frame
requests seen, how many were unanswered at once (at most), the redirect hops.
"""

import socket
import subprocess
import threading
import time
from urllib.parse import parse_qs, urlsplit


def make_jpeg(colour, width=320, height=240):
    """JPEG bytes of one plain colour, made by ImageMagick."""
    return subprocess.run(["/usr/bin/convert", "-size", f"{width}x{height}", f"xc:{colour}",
                           "-quality", "95", "jpg:-"], check=True, capture_output=True).stdout


class HostileServer:
    def __init__(self, cameras=2, jpeg=b"", port=0):
        self.cameras = cameras
        self.jpeg = jpeg
        self.port = port
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._mode = "normal"
        self._params = {}
        self._generation = 0  # bumped at every mode change and at go_down
        self._stopping = False
        self._listener = None
        self._accept_thread = None
        self._connections = set()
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
            self._changed.notify_all()
        self._close_listener()
        self._drop_connections()

    def come_back(self):
        """A new server process listens on the same port."""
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
            page = "<html><body>\r\n" + "".join(
                f'<a href="/frame?cam={i}">Камера {i}</a><br>\r\n' for i in range(self.cameras)) + "</body></html>"
            return self._send(conn, 200, page.encode("cp1251"), [("Content-Type", "text/html")])

        with self._lock:
            mode, params, generation = self._mode, dict(self._params), self._generation
            self.frame_requests += 1
            self.targets.append(target)
            self.unanswered += 1
            self.max_unanswered = max(self.max_unanswered, self.unanswered)
            hop = int(parse_qs(urlsplit(target).query).get("hop", ["0"])[0])
            self.max_hop = max(self.max_hop, hop)
        answered = False

        def done():
            nonlocal answered
            if not answered:
                answered = True
                with self._lock:
                    self.unanswered -= 1

        try:
            if mode == "silent":
                with self._lock:
                    while self._generation == generation:
                        self._changed.wait()
                return False
            if mode == "trickle":
                response = self._response(200, self.jpeg, [("Content-Type", "image/jpeg")])
                for i in range(len(response)):
                    if i == len(response) - 1:
                        done()
                    try:
                        conn.sendall(response[i:i + 1])
                    except OSError:
                        return False
                    with self._lock:
                        self._changed.wait_for(lambda: self._generation != generation, timeout=1.0)
                        if self._generation != generation:
                            return False
                return True
            if mode == "reset_every_other":
                if number % 2 == 1:
                    done()
                    self._reset(conn)
                    return False
                done()
                self._send(conn, 200, self.jpeg, [("Content-Type", "image/jpeg"), ("Connection", "close")])
                return False
            if mode == "redirect_loop":
                base = target.split("&hop=")[0]
                done()
                return self._send(conn, 302, b"", [("Location", f"{base}&hop={hop + 1}")])
            if mode == "big":
                size = params.get("size", 50 << 20)
                body = self.jpeg + b"\0" * max(0, size - len(self.jpeg))
                done()
                return self._send(conn, 200, body, [("Content-Type", "image/jpeg")])
            if mode == "headers":
                done()
                return self._send(conn, 200, params.get("body", self.jpeg), params.get("headers", []))
            done()
            return self._send(conn, 200, self.jpeg, [("Content-Type", "image/jpeg"), ("Signal", "1")])
        finally:
            done()

    @staticmethod
    def _response(status, body, headers):
        reason = {200: "OK", 302: "Found"}.get(status, "Status")
        head = f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in headers)
        return head.encode("latin-1") + b"\r\n" + body

    def _send(self, conn, status, body, headers):
        try:
            conn.sendall(self._response(status, body, headers))
            return True
        except OSError:
            return False
