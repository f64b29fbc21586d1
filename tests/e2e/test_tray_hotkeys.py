"""The two global hotkeys, the tray icon and its menu, and the camera menu, on the real binary.

Ctrl+Q hides the window and stops the frame requests, and brings both back, also with NumLock
on; Ctrl+R stops and restarts automatic switching. The tray icon sits in the notification
area; a left click toggles the window and the right-click menu's last item ends the program
with the file written. The camera menu picks a camera by its position, opens help.txt and
ends the program. A combination another client holds is not half taken (not even in its
NumLock form), hotkey words that name no key (or a key without a keycode) take no key from
other clients, and a notification area that appears after the start gets the icon. Frame
requests are seen through a logging relay in front of the demo
server; what the desktop is asked to open, through a recording xdg-open.
"""

import ctypes
import http.client
import os
import re
import shutil
import stat
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import (CONTROL_MASK, DemoServer, KeyTarget, Viewer, XSession, check, keyboard_grabbed, main,
                     open_xlib, poll, window_geometry)

FREQ = 5
SWITCHING_MS = 1000


class RequestLog:
    """An HTTP relay on 127.0.0.1 that forwards to the demo server and logs every path."""

    def __init__(self, upstream_port):
        self.entries = []  # (monotonic time, path)
        self.upstream_port = upstream_port
        self.links = None
        self.lock = threading.Lock()
        log = self
        local = threading.local()

        class Relay(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                with log.lock:
                    log.entries.append((time.monotonic(), self.path))
                try:
                    conn = getattr(local, "conn", None)
                    if conn is None:
                        conn = local.conn = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=20)
                    conn.request("GET", self.path)
                    resp = conn.getresponse()
                    body = resp.read()
                    headers = [(k, v) for k, v in resp.getheaders()
                               if k.lower() in ("content-type", "signal")]
                    status = resp.status
                except (OSError, http.client.HTTPException):
                    local.conn = None
                    body, headers, status = b"relay failed", [("Content-Type", "text/plain")], 502
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Relay)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        return False

    def frames(self, since=0.0):
        """(time, camera number) of every frame request made at or after `since`; the number
        is the position of the camera's link on the server's page."""
        with self.lock:
            entries = list(self.entries)
        links = self.camera_links()
        result = []
        for t, path in entries:
            m = re.match(r"(.*)&size=", path)
            if m and m.group(1) in links and t >= since:
                result.append((t, links.index(m.group(1))))
        return result

    def camera_links(self):
        if self.links is None:
            conn = http.client.HTTPConnection("127.0.0.1", self.upstream_port, timeout=20)
            conn.request("GET", "/?username=chief&password=")
            page = conn.getresponse().read().decode("cp1251")
            conn.close()
            self.links = re.findall(r'<a href="([^"]*)"', page)
            check(len(self.links) >= 3, f"the demo server lists {len(self.links)} cameras")
        return self.links

    def frame_count(self):
        return len(self.frames())

    def wait_for_frames(self, since):
        poll(lambda: len(self.frames(since=since)) >= 1, what="the first frame requests")


def numlock_on(x):
    """Whether NumLock's modifier (Mod2) is in the pointer's modifier state."""
    xlib, display = open_xlib(x)
    try:
        w1, w2 = ctypes.c_ulong(), ctypes.c_ulong()
        i = [ctypes.c_int() for _ in range(4)]
        mask = ctypes.c_uint()
        xlib.XQueryPointer(display, xlib.XDefaultRootWindow(display), ctypes.byref(w1), ctypes.byref(w2),
                           *[ctypes.byref(v) for v in i], ctypes.byref(mask))
        return bool(mask.value & 0x10)
    finally:
        xlib.XCloseDisplay(display)


def wait_frames_stopped(log, what, quiet=2.0):
    """Waits for a span of `quiet` seconds without a frame request, a span in which a running
    timer would have asked for ten (a request in flight when the timer stopped may still
    arrive first)."""
    def quiet_now():
        frames = log.frames()
        return not frames or time.monotonic() - frames[-1][0] >= quiet
    poll(quiet_now, timeout=30, what=what)


def wait_one_camera(log, what, since, span=2.5 * SWITCHING_MS / 1000):
    """Waits until the frames of the last `span` seconds (all after `since`) are of one camera
    only, a span in which running switching would have changed cameras twice; returns it."""
    def settled():
        now = time.monotonic()
        if now - span < since:
            return None
        seen = {c for _, c in log.frames(since=now - span)}
        return seen if len(seen) == 1 else None  # a set, as camera 0 would read as false
    return poll(settled, timeout=30, what=what).pop()


def frames_running(log):
    mark = time.monotonic()
    poll(lambda: len(log.frames(since=mark)) >= 3, timeout=30, what="frame requests to resume")


def windows_of(x, viewer):
    return [int(w) for w in x.run("xdotool", "search", "--pid", str(viewer.proc.pid)).split()]


def trayer_windows(x):
    return {int(w) for option in ("--classname", "--class")
            for w in x.run("xdotool", "search", option, "trayer").split()}


def inside(x, window, ancestors):
    """Whether one of `ancestors` is above `window` in the window tree."""
    node = window
    for _depth in range(10):
        info = x.run("xwininfo", "-children", "-id", str(node))
        m = re.search(r"Parent window id: (0x[0-9a-f]+)", info)
        if not m or "(the root window)" in info.split("Parent window id:")[1].splitlines()[0]:
            return False
        node = int(m.group(1), 16)
        if node in ancestors:
            return True
    return False


def main_window(x, v):
    """The viewer's mapped main window, looked up afresh each time (a window shown again after
    its stays-on-top state was set may be a new X window); None while it is hidden."""
    trayer = trayer_windows(x)
    out = x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", "^Ovisto$")
    for w in (int(w) for w in out.split()):
        if "IsViewable" in x.run("xwininfo", "-id", str(w)) and not inside(x, w, trayer):
            return w
    return None


def tray_icon_of(x, viewer):
    """The window of ours that the notification area holds (its ancestor is a trayer window),
    or None."""
    trayer = trayer_windows(x)
    if not trayer:
        return None
    for w in windows_of(x, viewer):
        if inside(x, w, trayer):
            return w
    return None


def click_tray_icon(x, icon, button):
    ax, ay, w, h = window_geometry(x, icon)
    x.xdotool("mousemove", ax + w // 2, ay + h // 2)
    x.xdotool("click", button)


def open_camera_menu(x, v):
    gx, gy, gw, gh = window_geometry(x, poll(lambda: main_window(x, v), what="the main window"))
    x.xdotool("mousemove", gx + gw // 2, gy + gh // 2)
    x.xdotool("click", 3)
    wait_for_popup(x, v)


def wait_for_popup(x, v):
    """Waits for a menu of ours: a mapped override-redirect window, taller than a tooltip,
    that holds the keyboard (before that, keys would not reach it)."""
    def popup():
        for w in windows_of(x, v):
            info = x.run("xwininfo", "-id", str(w))
            height = int(re.search(r"Height: (\d+)", info).group(1))
            if "IsViewable" in info and "Override Redirect State: yes" in info and height >= 60:
                return w
        return None
    poll(lambda: popup() and keyboard_grabbed(x), timeout=30, what="the popup menu to take the keyboard")


def choose_by_keys(x, downs):
    for _ in range(downs):
        x.xdotool("key", "Down")
    x.xdotool("key", "Return")


def fake_opener():
    folder = tempfile.mkdtemp(prefix="ovisto-opener-")
    record = os.path.join(folder, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return folder, record


def config_for(port, **extra):
    cfg = {"host": "127.0.0.1", "port": port, "freq": FREQ, "alwaystop": False, "x": 200, "y": 150,
           "width": 330, "height": 250}
    cfg.update(extra)
    return cfg


def hotkeys_tray_and_camera_menu(x, log):
    opener_dir, opened = fake_opener()
    env = {"PATH": opener_dir + os.pathsep + os.environ.get("PATH", "")}
    try:
        # Kept above other windows, as by default: the window shown again is then a new X window.
        config = config_for(log.port, switching_time=SWITCHING_MS, alwaystop=True)
        with Viewer(x, config=config, env=env) as v:
            hotkeys_tray_and_camera_menu_in(x, log, v, opened)
    finally:
        shutil.rmtree(opener_dir, ignore_errors=True)


def hidden(x, v):
    return main_window(x, v) is None


def hotkeys_tray_and_camera_menu_in(x, log, v, opened):
    """The first run: hotkeys, tray clicks, the camera menu's choices and its exit."""
    v.window_id()
    poll(lambda: log.frame_count() >= 3, what="the first frame requests")
    icon = poll(lambda: tray_icon_of(x, v), what="the tray icon inside the notification area")

    # Ctrl+Q hides the window and stops the frames; again shows both; also with NumLock on.
    for numlock in (False, True):
        if numlock:
            x.xdotool("key", "Num_Lock")
            poll(lambda: numlock_on(x), what="NumLock on")
        x.xdotool("key", "ctrl+q")
        poll(lambda: hidden(x, v), what=f"Ctrl+Q to hide the window (NumLock {numlock})")
        wait_frames_stopped(log, f"frames to stop while hidden (NumLock {numlock})")
        x.xdotool("key", "ctrl+q")
        poll(lambda: main_window(x, v), what=f"Ctrl+Q to show the window again (NumLock {numlock})")
        frames_running(log)
    x.xdotool("key", "Num_Lock")
    poll(lambda: not numlock_on(x), what="NumLock off")

    # Automatic switching walks through the cameras; Ctrl+R stops it and starts it again.
    mark = time.monotonic()
    poll(lambda: len({c for _, c in log.frames(since=mark)}) >= 2, what="automatic switching")
    x.xdotool("key", "ctrl+r")
    stuck = wait_one_camera(log, "Ctrl+R to stop switching", since=time.monotonic())
    x.xdotool("key", "ctrl+r")
    mark = time.monotonic()
    poll(lambda: any(c != stuck for _, c in log.frames(since=mark)), what="switching to resume after Ctrl+R")
    x.xdotool("key", "ctrl+r")  # off again, so the camera chosen below stays
    current = wait_one_camera(log, "Ctrl+R to stop switching again", since=time.monotonic())

    # A left click on the tray icon hides the window and stops the frames; another brings them back.
    click_tray_icon(x, icon, 1)
    poll(lambda: hidden(x, v), what="a tray click to hide the window")
    wait_frames_stopped(log, "frames to stop after a tray click hid the window")
    # Past the double-click interval, so the next click is a click of its own.
    time.sleep(1.0)
    click_tray_icon(x, icon, 1)
    poll(lambda: main_window(x, v), what="a tray click to show the window")
    frames_running(log)

    # The camera menu: the first items are the cameras; choose one that is not the current one.
    chosen = (current + 1) % 3
    open_camera_menu(x, v)
    choose_by_keys(x, chosen + 1)
    poll(lambda: [c for _, c in log.frames()[-3:]] == [chosen] * 3,
         what=f"only camera {chosen} requested after choosing it (camera {current} before)")

    # "Справка" (fifth selectable item): the desktop is asked to open help.txt beside the binary.
    open_camera_menu(x, v)
    choose_by_keys(x, 5)
    poll(lambda: os.path.exists(opened) and open(opened).read().strip(), what="xdg-open to be called")
    arg = open(opened).read().strip().splitlines()[0]
    want = os.path.join(v.dir, "help.txt")
    check(arg in (want, "file://" + want), f"help opened as {arg!r}, expected {want!r}")

    # "Выход" (the last of seven): the file is written with the rectangle and camera, exit 0.
    gx, gy, gw, gh = window_geometry(x, poll(lambda: main_window(x, v), what="the main window"))
    open_camera_menu(x, v)
    choose_by_keys(x, 7)
    code = v.wait_exit(timeout=30)
    check(code == 0, f"exit code {code} after the camera menu's exit")
    cfg = v.config()
    check(cfg.get("camera") == str(chosen), f"camera {cfg.get('camera')!r} stored, expected '{chosen}'")
    check((cfg.get("x"), cfg.get("y"), cfg.get("width"), cfg.get("height")) ==
          (str(gx), str(gy), str(gw), str(gh)),
          f"rectangle {cfg.get('x')},{cfg.get('y')} {cfg.get('width')}x{cfg.get('height')} stored, "
          f"window was {gx},{gy} {gw}x{gh}")


def tray_menu_exit(x, log):
    start = time.monotonic()
    with Viewer(x, config=config_for(log.port, camera=1)) as v:
        v.window_id()
        log.wait_for_frames(start)
        icon = poll(lambda: tray_icon_of(x, v), what="the tray icon inside the notification area")
        before = v.config_bytes()
        click_tray_icon(x, icon, 3)
        wait_for_popup(x, v)
        # "Обновить список камер", "Настройки", then past the separator "Выход".
        choose_by_keys(x, 3)
        code = v.wait_exit(timeout=30)
        check(code == 0, f"exit code {code} after the tray menu's exit")
        after = v.config_bytes()
        check(after != before and after.count(b"\r\n") == 21, f"the file was not written at exit: {after!r}")
        check(v.config().get("camera") == "1", "the current camera was not stored")


def combination_held_elsewhere(x, log):
    """Another client holds Ctrl+Q (without the lock keys): the viewer's hotkey is then not
    active at all, not even in the NumLock-on form it could still have grabbed."""
    xlib, display = open_xlib(x)
    try:
        root = xlib.XDefaultRootWindow(display)
        keycode = xlib.XKeysymToKeycode(display, 0x71)  # q
        control_mask, grab_async = 0x04, 1
        xlib.XGrabKey(display, keycode, control_mask, root, 1, grab_async, grab_async)
        xlib.XSync(display, 0)
        start = time.monotonic()
        with Viewer(x, config=config_for(log.port)) as v:
            v.window_id()
            log.wait_for_frames(start)
            for numlock in (False, True):
                if numlock:
                    x.xdotool("key", "Num_Lock")
                    poll(lambda: numlock_on(x), what="NumLock on")
                x.xdotool("key", "ctrl+q")
                time.sleep(1.0)
                check(v.is_mapped(), f"Ctrl+Q still hid the window while another client held it "
                                     f"(NumLock {numlock})")
            x.xdotool("key", "Num_Lock")
            poll(lambda: not numlock_on(x), what="NumLock off")
    finally:
        xlib.XCloseDisplay(display)


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))
SAMPLE_KEYS = {"q": 0x71, "r": 0x72, "a": 0x61, "F1": 0xFFBE}


def grabs_refused(x, xlib, display):
    """Grabs another client tries on sample keys, with no modifiers and with Ctrl: the
    (key, modifiers) ones the server refused."""
    errors = []
    handler = X_ERROR_HANDLER(lambda _display, event: errors.append(event.contents.error_code) or 0)
    previous = xlib.XSetErrorHandler(handler)
    try:
        refused = []
        root = xlib.XDefaultRootWindow(display)
        for name, keysym in SAMPLE_KEYS.items():
            keycode = xlib.XKeysymToKeycode(display, keysym)
            check(keycode != 0, f"no keycode for {name} on this keyboard")
            for modifiers in (0, CONTROL_MASK):
                errors.clear()
                xlib.XGrabKey(display, keycode, modifiers, root, 1, 1, 1)
                xlib.XSync(display, 0)
                if errors:
                    refused.append((name, modifiers))
                xlib.XUngrabKey(display, keycode, modifiers, root)
                xlib.XSync(display, 0)
        return refused
    finally:
        xlib.XSetErrorHandler(previous)


def typing_reaches(x):
    """A window of another client, focused, gets the keys typed: plain and with Ctrl."""
    with KeyTarget(x) as target:
        target.focus()
        x.xdotool("type", "--delay", "20", "qra")
        x.xdotool("key", "ctrl+q", "ctrl+r", "F1")
        want = [(SAMPLE_KEYS[k], 0) for k in "qra"] + [(SAMPLE_KEYS["q"], CONTROL_MASK),
                                                    (SAMPLE_KEYS["r"], CONTROL_MASK), (SAMPLE_KEYS["F1"], 0)]
        poll(lambda: len(target.read()) >= len(want), timeout=15,
             what="the typed keys at the focused window")
        check(target.got == want, f"typed keys arrived as {target.got}, expected {want}")


def words_without_a_key_grab_nothing(x, log):
    """Hotkey words that name no key (0, and Ctrl alone as 512) or a key this keyboard has no
    keycode for (F24) leave every key to other clients: they can grab it, with no modifiers
    and with Ctrl, and typing reaches a focused window."""
    for words in ((0, 512), (0x87, 0x287)):
        xlib, display = open_xlib(x)
        try:
            start = time.monotonic()
            with Viewer(x, config=config_for(log.port, hotkey=words[0], hotkey_switching=words[1])) as v:
                v.window_id()
                # Frames are asked for from the message loop, which runs once the hotkeys
                # have been registered.
                log.wait_for_frames(start)
                refused = grabs_refused(x, xlib, display)
                check(not refused, f"with hotkey words {words} the viewer holds {refused}")
                typing_reaches(x)
                check(v.proc.poll() is None, "the viewer ended")
        finally:
            xlib.XCloseDisplay(display)


def notification_area_appears_later(log):
    """Started without a notification area, the viewer runs, and its icon shows once one appears."""
    start = time.monotonic()
    with XSession(tray=False) as x, Viewer(x, config=config_for(log.port)) as v:
        v.window_id()
        log.wait_for_frames(start)
        check(tray_icon_of(x, v) is None, "a tray icon without a notification area")
        trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                   "--width", "200", "--height", "24", "--SetDockType", "true",
                                   "--transparent", "false"],
                                  env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            poll(lambda: tray_icon_of(x, v), what="the tray icon once the notification area exists")
            check(v.proc.poll() is None, "the viewer ended")
        finally:
            trayer.terminate()
            trayer.wait(timeout=10)


def test():
    with DemoServer(cameras=3) as server, RequestLog(server.port) as log:
        with XSession(tray=True) as x:
            hotkeys_tray_and_camera_menu(x, log)
            tray_menu_exit(x, log)
            combination_held_elsewhere(x, log)
        with XSession() as x:
            words_without_a_key_grab_nothing(x, log)
        notification_area_appears_later(log)


if __name__ == "__main__":
    main(test)
