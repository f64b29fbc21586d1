"""End-to-end harness: a private X session, the demo server and the real viewer binary.

Every test starts its own Xvfb (with openbox, and trayer when asked), so tests never share
a display, a keyboard grab or a notification area, and can run in parallel.
"""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

OVISTO_BIN = os.environ.get("OVISTO_BIN", "")
DEMO_SERVER = os.environ.get("OVISTO_DEMO_SERVER", "")
SCREEN_W, SCREEN_H = 1280, 800


class CheckFailed(Exception):
    pass


def check(cond, msg):
    if not cond:
        raise CheckFailed(msg)


def poll(fn, timeout=30, interval=0.1, what="condition"):
    """Returns the first truthy value of fn(); raises when the deadline passes."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the thing polled for may not exist yet
            last_error = e
        time.sleep(interval)
    raise CheckFailed(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def stop_process(proc, sig=signal.SIGTERM, timeout=10):
    """Asks a process we started to end (by its PID), and kills it if it will not."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def free_port():
    """A port free at this moment; another process may take it before it is used, so tests
    that run beside others use a ClosedPort or let their server choose its port."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ClosedPort:
    """A loopback port held bound but not listening: connections to it are refused, and no
    other process can take it while the test runs. listen() opens it later."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def listen(self, backlog=8):
        """The bound socket, now listening, handed over to the caller."""
        sock, self.sock = self.sock, None
        sock.listen(backlog)
        return sock

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def open_xlib(x):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
    xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_int]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_ulong]
    xlib.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
    xlib.XSetErrorHandler.restype = ctypes.c_void_p
    xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    xlib.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    xlib.XKeycodeToKeysym.restype = ctypes.c_ulong
    xlib.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
    display = xlib.XOpenDisplay(x.display.encode())
    check(display, "cannot open the X display")
    return xlib, display


class XKeyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int),
                ("y", ctypes.c_int), ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                ("state", ctypes.c_uint), ("keycode", ctypes.c_uint), ("same_screen", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xkey", XKeyEvent), ("pad", ctypes.c_long * 24)]


KEY_PRESS, CONTROL_MASK, KEY_PRESS_MASK = 2, 0x04, 1


class KeyTarget:
    """A window of the test's own that holds the keyboard focus and records the keys it gets
    as (keysym, Ctrl held); the modifier keys' own presses are left out."""

    def __init__(self, x):
        self.x = x
        self.xlib, self.display = open_xlib(x)
        self.got = []
        root = self.xlib.XDefaultRootWindow(self.display)
        self.window = self.xlib.XCreateSimpleWindow(self.display, root, 300, 300, 200, 100, 0, 0, 0xFFFFFF)
        self.xlib.XSelectInput(self.display, self.window, KEY_PRESS_MASK)
        self.xlib.XStoreName(self.display, self.window, b"key target")
        self.xlib.XMapWindow(self.display, self.window)
        self.xlib.XSync(self.display, 0)

    def focus(self):
        poll(lambda: x_focus(self.x, self.window), what="the key target to take the focus")

    def read(self):
        event = XEvent()
        while self.xlib.XPending(self.display):
            self.xlib.XNextEvent(self.display, ctypes.byref(event))
            if event.type == KEY_PRESS:
                keysym = self.xlib.XKeycodeToKeysym(self.display, event.xkey.keycode, 0)
                if not 0xFFE1 <= keysym <= 0xFFEE:
                    self.got.append((keysym, event.xkey.state & CONTROL_MASK))
        return self.got

    def close(self):
        self.xlib.XDestroyWindow(self.display, self.window)
        self.xlib.XCloseDisplay(self.display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def x_focus(x, window):
    x.xdotool("windowfocus", "--sync", window)
    return x.xdotool("getwindowfocus").strip() == str(window)


def activate(x, window, what="the window to take the keyboard focus"):
    """Makes `window` the active one, asking again until it holds: a request made before the
    window manager has taken a new window in is dropped."""
    def active():
        if x.run("xdotool", "getactivewindow").strip() == str(int(window)):
            return True
        x.run("xdotool", "windowactivate", window)
        return False
    poll(active, interval=0.5, what=what)


def window_geometry(x, window):
    """Outer rectangle (x, y, w, h) of an X window in root coordinates."""
    info = x.run("xwininfo", "-id", str(window))
    return tuple(int(re.search(pattern, info).group(1)) for pattern in (
        r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)", r"Width: (\d+)",
        r"Height: (\d+)"))


def choose_from_camera_menu(x, window, downs):
    """Right click in the viewer's window, then the item `downs` rows down once the menu holds
    the keyboard (keys sent before that are lost)."""
    gx, gy, _, _ = window_geometry(x, window)
    x.xdotool("mousemove", gx + 150, gy + 120)
    x.xdotool("click", "3")
    poll(lambda: keyboard_grabbed(x), what="the camera menu to take the keyboard")
    for _ in range(downs):
        x.xdotool("key", "Down")
    x.xdotool("key", "Return")


def press_until_taken(x, keys, taken, what):
    """Presses `keys` (xdotool's name) until `taken()` holds. A viewer's key grab may be made
    only just after the line that announces it: a press made before the grab reaches the
    focused window of the test's own instead, and is made again; one the grab took is never
    repeated."""
    with KeyTarget(x) as target:
        target.focus()
        for _attempt in range(10):
            before = len(target.read())
            x.xdotool("key", "--clearmodifiers", keys)
            if poll(lambda: taken() or len(target.read()) > before, what=what) and taken():
                return
            target.focus()
        raise CheckFailed(f"{what}: every press of {keys} went past the grab")


def keyboard_grabbed(x):
    """Whether another client holds the keyboard grab (an open menu does)."""
    xlib, display = open_xlib(x)
    try:
        grab_success, grab_async, current_time = 0, 1, 0
        status = xlib.XGrabKeyboard(display, xlib.XDefaultRootWindow(display), 0, grab_async, grab_async,
                                    current_time)
        if status == grab_success:
            xlib.XUngrabKeyboard(display, current_time)
        return status != grab_success
    finally:
        xlib.XCloseDisplay(display)


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def save_png(self, path):
        subprocess.run(["/usr/bin/convert", "-size", f"{self.width}x{self.height}", "-depth", "8",
                        "rgb:-", path], input=self.rgb, check=True)


class XSession:
    def __init__(self, tray=False, window_manager=True, tcp=False):
        self.tray = tray
        self.window_manager = window_manager
        self.tcp = tcp  # clients reach the server over TCP on loopback, as from another host
        self.procs = []
        self.display = None
        self.env = None
        self.tmp = tempfile.mkdtemp(prefix="ovisto-x-")

    def __enter__(self):
        # Xvfb picks a free display itself and names it on a pipe, so tests started at the
        # same moment never share one.
        for _attempt in range(3):
            read_fd, write_fd = os.pipe()
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                     f"{SCREEN_W}x{SCREEN_H}x24", "-noreset"]
                                    + (["-listen", "tcp"] if self.tcp else ["-nolisten", "tcp"]),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_fd,))
            os.close(write_fd)
            with os.fdopen(read_fd) as r:
                number = r.readline().strip()  # empty when Xvfb died
            if not number:
                xvfb.wait()
                continue
            self.display = f"127.0.0.1:{number}" if self.tcp else f":{number}"
            self.env = dict(os.environ, DISPLAY=self.display, HOME=self.tmp,
                            XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                            XDG_RUNTIME_DIR=self.tmp, QT_QPA_PLATFORM="xcb")
            self.env.pop("WAYLAND_DISPLAY", None)
            self.procs.append(xvfb)
            break
        else:
            raise RuntimeError("Xvfb did not start")
        if self.window_manager:
            self._start(["openbox", "--sm-disable"])
            poll(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                 timeout=15, what="openbox")
        if self.tray:
            self._start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "200",
                         "--height", "24", "--SetDockType", "true", "--transparent", "false"])
            poll(lambda: self.tray_window() is not None, timeout=15, what="trayer")
        return self

    def _start(self, argv):
        p = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        return p

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            _session_reports.append(self.report())
        for p in reversed(self.procs):
            stop_process(p, timeout=5)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def report(self):
        """What the session looked like when a check failed: its processes and the windows."""
        lines = [f"--- X session {self.display}:"]
        for p in self.procs:
            state = "running" if p.poll() is None else f"ended with {p.returncode}"
            lines.append(f"{os.path.basename(p.args[0])} (pid {p.pid}): {state}")
        try:
            lines.append(self.run("xwininfo", "-root", "-tree", timeout=10)[:4000])
        except (OSError, subprocess.SubprocessError) as e:
            lines.append(f"xwininfo: {e}")
        return "\n".join(lines)

    def run(self, *argv, check_rc=False, timeout=30):
        r = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check_rc and r.returncode != 0:
            raise CheckFailed(f"{argv} failed: {r.stderr}")
        return r.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *[str(a) for a in args])

    def xprop(self, window_id, prop):
        return self.run("xprop", "-id", str(window_id), prop)

    def tray_window(self):
        out = self.run("xdotool", "search", "--classname", "trayer")
        ids = out.split()
        return ids[0] if ids else None

    def screenshot(self, window_id=None):
        target = str(window_id) if window_id is not None else "root"
        r = subprocess.run(["import", "-window", target, "-depth", "8", "rgb:-"], env=self.env,
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise CheckFailed(f"import failed: {r.stderr.decode(errors='replace')}")
        if window_id is None:
            w, h = SCREEN_W, SCREEN_H
        else:
            info = self.run("xwininfo", "-id", str(window_id))
            w = int(re.search(r"Width: (\d+)", info).group(1))
            h = int(re.search(r"Height: (\d+)", info).group(1))
        check(len(r.stdout) == w * h * 3, f"screenshot size {len(r.stdout)} != {w}x{h}x3")
        return Image(w, h, r.stdout)


class DemoServer:
    def __init__(self, cameras=3, extra_args=(), port=0):
        self.cameras = cameras
        self.extra_args = list(extra_args)
        self.port = port
        self.proc = None

    def __enter__(self):
        check(DEMO_SERVER and os.path.exists(DEMO_SERVER), "OVISTO_DEMO_SERVER is not set to the demo server")
        self.proc = subprocess.Popen([DEMO_SERVER, "--address", "127.0.0.1", "--port", str(self.port),
                                      "--cameras", str(self.cameras)] + self.extra_args,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on [\d.]+:(\d+)", line)
        check(m is not None, f"demo server did not report its port: {line!r}")
        self.port = int(m.group(1))
        return self

    def stats(self):
        """{"pages": N, 1: frames of camera 1, ...} as the server counts them."""
        import urllib.request
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(f"http://127.0.0.1:{self.port}/stats", timeout=10) as r:
            result = {}
            for line in r.read().decode().splitlines():
                parts = line.split()
                if parts[0] == "pages":
                    result["pages"] = int(parts[1])
                elif parts[0] == "camera":
                    result[int(parts[1])] = int(parts[2])
            return result

    def frames(self):
        return sum(v for k, v in self.stats().items() if k != "pages")

    def __exit__(self, *exc):
        stop_process(self.proc)
        return False


def _format_value(v):
    if isinstance(v, bool):
        return "on" if v else "off"
    return str(v)


_viewers = []  # every viewer started, for the report of a failed test
_session_reports = []  # the X sessions a failed check left, as they were then


class Viewer:
    """The real binary, copied into a folder of its own (its configuration lives beside it)."""

    def __init__(self, xsession, config=None, config_bytes=None, env=None, start=True):
        check(OVISTO_BIN and os.path.exists(OVISTO_BIN), "OVISTO_BIN is not set to the built viewer")
        self.x = xsession
        self.dir = tempfile.mkdtemp(prefix="ovisto-run-")
        self.bin = os.path.join(self.dir, "ovisto")
        shutil.copy2(OVISTO_BIN, self.bin)
        help_txt = os.path.join(os.path.dirname(OVISTO_BIN), "help.txt")
        if os.path.exists(help_txt):
            shutil.copy2(help_txt, os.path.join(self.dir, "help.txt"))
        self.cfg_path = os.path.join(self.dir, "ovisto.cfg")
        if config_bytes is not None:
            with open(self.cfg_path, "wb") as f:
                f.write(config_bytes)
        elif config is not None:
            with open(self.cfg_path, "wb") as f:
                for k, v in config.items():
                    f.write(f"{k} {_format_value(v)}\r\n".encode("latin-1"))
        self.env = dict(xsession.env)
        if env:
            self.env.update(env)
        self.out_path = os.path.join(self.dir, "stdout.txt")
        self.proc = None
        self._wid = None
        if start:
            self.start()

    def start(self):
        _viewers.append(self)
        self._out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([self.bin], cwd=self.dir, env=self.env, stdout=self._out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def window_id(self, timeout=30):
        if self._wid is None:
            def find():
                check(self.proc.poll() is None, f"viewer exited early with {self.proc.returncode}: {self.stdout()}")
                out = self.x.run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", "^Ovisto$")
                # The tray icon's window has the same name; the main window is the one at the top
                # level (the icon is reparented into the notification area).
                for wid in out.split():
                    tree = self.x.run("xwininfo", "-tree", "-id", wid)
                    parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
                    if parent and self._is_top_level(parent.group(1)):
                        return wid
                return None
            self._wid = poll(find, timeout=timeout, what="the Ovisto window")
        return self._wid

    def _is_top_level(self, parent_id):
        """True when the parent is the root or a window-manager frame directly below it."""
        root = self.x.run("xwininfo", "-root")
        root_id = re.search(r"Window id: (0x[0-9a-f]+)", root).group(1)
        if int(parent_id, 16) == int(root_id, 16):
            return True
        tree = self.x.run("xwininfo", "-tree", "-id", parent_id)
        grand = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
        return bool(grand) and int(grand.group(1), 16) == int(root_id, 16) and "trayer" not in tree

    def geometry(self):
        """Outer rectangle (x, y, w, h) of the viewer's window in root coordinates."""
        return window_geometry(self.x, self.window_id())

    def is_mapped(self):
        info = self.x.run("xwininfo", "-id", str(self.window_id()))
        return "IsViewable" in info

    def config_bytes(self):
        with open(self.cfg_path, "rb") as f:
            return f.read()

    def config(self):
        result = {}
        for line in self.config_bytes().decode("latin-1").split("\r\n"):
            if " " in line:
                k, v = line.split(" ", 1)
                result[k] = v
        return result

    def stdout(self):
        try:
            with open(self.out_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"viewer did not exit within {timeout} s")

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        self.last_output = self.stdout()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def main(test):
    """Runs test() and turns a failed check into exit code 1 with its message."""
    try:
        test()
    except CheckFailed as e:
        print(f"FAILED: {e}", file=sys.stderr)
        for v in _viewers:
            out = getattr(v, "last_output", None) or v.stdout()
            if out:
                print(f"--- output of the viewer (exit code {v.proc.returncode if v.proc else None}):",
                      file=sys.stderr)
                print(out[-4000:], file=sys.stderr)
        for report in _session_reports:
            print(report, file=sys.stderr)
        sys.exit(1)
    print("passed")
