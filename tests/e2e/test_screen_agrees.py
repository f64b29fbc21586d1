"""Frames put straight into the window never reach Qt's backing store, so whatever shows the
window again must show the latest picture, not the last one painted: part of the window
uncovered by another window, the window restored from minimized (also under a compositing
manager) and the window brought back from partly off-screen. The run's first picture is
painted; the frames after it, each round in a colour of its own, are put straight into the
window; then the server goes silent, so nothing but the window's answer to being shown again
can bring the latest picture back."""

import contextlib
import ctypes
import itertools
import subprocess

from harness import SCREEN_H, SCREEN_W, CheckFailed, Viewer, XSession, check, main, open_xlib, poll, stop_process
from hostile_server import HostileServer, make_jpeg

FRAME = 4  # our sizing frame around the client area
LEFT, TOP = 200, 150
CLIENT_W, CLIENT_H = 322, 242
FIRST = (0xFF, 0x00, 0x00)  # the run's first picture, painted
# The frames put straight into the window, a colour a round in turn: a round never starts with
# its own colour on the screen or in the backing store.
LATEST = [(0x00, 0x00, 0xFF), (0x00, 0xFF, 0x00), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0x00)]
COVER = 0x808080  # the covering window
ROOT = "#306030"  # the desktop behind, where nothing has been drawn yet
# Clear of the status line (x 10..60, y 20..34) and the title strip, in the right half, which
# is the half that is covered or taken off-screen.
SAMPLES = [(px, py) for px in (200, 250, 300) for py in (60, 130, 220)]
# "Нет новых кадров" comes a few seconds after the last picture and repaints the window from
# the latest one, so a round that only looks after it has shown proves nothing and is run
# again.
ROUNDS = 5


def near(colour, expected, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def shared_frames(v):
    with open(f"/proc/{v.proc.pid}/maps") as f:
        return "ovisto-frame" in f.read()


class Screen:
    """What the root window shows (the composited picture, under a compositing manager) at the
    viewer's client area."""

    def __init__(self, x, v):
        self.x, self.v = x, v

    def client(self):
        left, top, _, _ = self.v.geometry()
        image = self.x.screenshot()

        def at(px, py):
            sx, sy = left + FRAME + px, top + FRAME + py
            return image.pixel(sx, sy) if 0 <= sx < SCREEN_W and 0 <= sy < SCREEN_H else None
        return at

    def samples(self):
        at = self.client()
        return [at(px, py) for px, py in SAMPLES], at

    def showing(self, colour):
        colours, at = self.samples()
        return all(c is not None and near(c, colour) for c in colours) and not status_box(at)


def status_box(at):
    return any(at(px, py) == (255, 255, 255) for px in range(10, 60) for py in range(20, 34))


class CoverWindow:
    """An override-redirect window of our own over the right half of the client area: no
    window manager places or decorates it, and it is above every managed window."""

    CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT = 1 << 1, 1 << 9

    class Attributes(ctypes.Structure):
        _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                    ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                    ("cursor", ctypes.c_ulong)]

    def __init__(self, x, left, top, width, height):
        self.xlib, self.display = open_xlib(x)
        xlib = self.xlib
        xlib.XCreateWindow.restype = ctypes.c_ulong
        xlib.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p,
                                       ctypes.c_ulong, ctypes.c_void_p]
        attributes = self.Attributes(background_pixel=COVER, override_redirect=1)
        copy_from_parent = 0
        self.window = xlib.XCreateWindow(self.display, xlib.XDefaultRootWindow(self.display), left, top, width,
                                         height, 0, copy_from_parent, copy_from_parent, None,
                                         self.CW_BACK_PIXEL | self.CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
        xlib.XMapWindow(self.display, self.window)
        xlib.XSync(self.display, 0)

    def close(self):
        self.xlib.XDestroyWindow(self.display, self.window)
        self.xlib.XSync(self.display, 0)
        self.xlib.XCloseDisplay(self.display)


def cover_and_uncover(x, v, screen):
    left, top, _, _ = v.geometry()
    cover = CoverWindow(x, left + FRAME + CLIENT_W // 2, top + FRAME, CLIENT_W // 2 + 40, CLIENT_H + 40)
    try:
        poll(lambda: all(c == (0x80, 0x80, 0x80) for c in screen.samples()[0]), what="the covering window shown")
    finally:
        cover.close()


def iconic(x, wid):
    return "Iconic" in x.xprop(wid, "WM_STATE")


def minimize_and_restore(x, v, screen):
    wid = v.window_id()
    x.xdotool("windowminimize", wid)
    poll(lambda: iconic(x, wid), what="the window minimized")
    x.run("wmctrl", "-i", "-a", wid)
    poll(lambda: not iconic(x, wid) and v.is_mapped(), what="the window restored")


def off_screen_and_back(x, v, screen):
    wid = v.window_id()
    # All but its left 100 pixels beyond the right edge of the screen.
    x.xdotool("windowmove", wid, SCREEN_W - 100, TOP)
    poll(lambda: v.geometry()[0] == SCREEN_W - 100, what="the window partly off-screen")
    x.xdotool("windowmove", wid, LEFT, TOP)
    poll(lambda: v.geometry()[:2] == (LEFT, TOP), what="the window back in place")


def hex_colour(rgb):
    return "#%02X%02X%02X" % rgb


def round_shows_latest(x, v, server, screen, action, what, latest):
    """One round: frames of the colour `latest` put straight into the window, the server
    silent, then `action`. True when the window showed the latest picture; None when the
    status line came first and the round proved nothing."""
    server.jpeg = make_jpeg(hex_colour(latest), CLIENT_W, CLIENT_H)
    server.set_mode("normal")
    poll(lambda: screen.showing(latest), what=f"{what}: frames put straight into the window")
    check(shared_frames(v), f"{what}: frames are not put straight into the window")
    server.set_mode("silent")
    action(x, v, screen)

    pictures = [FIRST] + LATEST
    last = []

    def settled():
        colours, at = screen.samples()
        last[:] = colours
        if status_box(at):
            return "status"
        if all(c is not None and any(near(c, p) for p in pictures) for c in colours):
            return "drawn"
        return None  # the other window, the desktop or nothing drawn yet
    try:
        seen = poll(settled, interval=0.05, what=f"{what}: the window drawn again")
    except CheckFailed as e:
        raise CheckFailed(f"{e}, showing {', '.join(map(hex_colour, filter(None, last)))}") from None
    if seen == "status":
        return None
    check(all(near(c, latest) for c in last),
          f"{what}: {', '.join(map(hex_colour, last))} shown where the latest picture is {hex_colour(latest)}")
    return True


def shows_latest(x, v, server, screen, action, what, colours):
    for _ in range(ROUNDS):
        if round_shows_latest(x, v, server, screen, action, what, next(colours)):
            return
    raise CheckFailed(f"{what}: the status line came before every look at the window")


def compositor_running(x):
    xlib, display = open_xlib(x)
    try:
        xlib.XInternAtom.restype = ctypes.c_ulong
        xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        return xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        xlib.XCloseDisplay(display)


class Compositor:
    """xcompmgr redirecting every window (manual compositing, no shadows); stopped by its PID."""

    def __init__(self, x):
        self.x = x
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(["xcompmgr"], env=self.x.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        poll(lambda: self.proc.poll() is None and compositor_running(self.x), what="xcompmgr compositing")
        return self

    def __exit__(self, *exc):
        stop_process(self.proc)
        return False


CASES = [
    # (under a compositing manager, what shows the window again, its name)
    (False, cover_and_uncover, "uncovered"),
    (False, minimize_and_restore, "restored"),
    (False, off_screen_and_back, "back from off-screen"),
    (True, minimize_and_restore, "restored under a compositing manager"),
    (True, cover_and_uncover, "uncovered under a compositing manager"),
]


def test():
    with XSession() as x, HostileServer(cameras=1, jpeg=make_jpeg(hex_colour(FIRST), CLIENT_W, CLIENT_H)) as server:
        x.run("xsetroot", "-solid", ROOT, check_rc=True)
        x.xdotool("mousemove", SCREEN_W - 10, SCREEN_H - 10)  # the title strip stays hidden
        # One frame a second: the status line for no new frames comes only 3 s after the last.
        config = {"host": "127.0.0.1", "port": server.port, "freq": 1, "x": LEFT, "y": TOP,
                  "width": CLIENT_W + 2 * FRAME, "height": CLIENT_H + 2 * FRAME, "alwaystop": False,
                  "switching_time": 0}
        with Viewer(x, config=config) as v:
            poll(lambda: v.geometry() == (LEFT, TOP, CLIENT_W + 2 * FRAME, CLIENT_H + 2 * FRAME),
                 what="the window at its stored rectangle")
            screen = Screen(x, v)
            poll(lambda: screen.showing(FIRST), what="the first picture")
            colours = itertools.cycle(LATEST)
            failures = []  # every case is run, so one report names all that failed
            for composited in (False, True):
                with Compositor(x) if composited else contextlib.nullcontext():
                    for action, what in (case[1:] for case in CASES if case[0] == composited):
                        try:
                            shows_latest(x, v, server, screen, action, what, colours)
                        except CheckFailed as e:
                            failures.append(str(e))
            check(not failures, "; ".join(failures))
            check(v.proc.poll() is None, "the viewer ended")


main(test)
