"""How soon the viewer says a picture is stale and how soon it is back once the server is: the
real binary under Xvfb + openbox against tests/e2e/hostile_server.py, watched on the screen.

Measured, each over --trials runs:

- stale status: from the server no longer answering frame requests (set_mode("silent")) to a
  status line standing at the top left of the client area (a white box there, as the
  hostile-server test looks for it) while the last picture stays, at freq 5 and freq 1; also
  from the last frame shown before it, which is what the viewer counts from;
- frames back: from the server answering again (set_mode("normal")) to a new picture shown,
  and to the status line gone;
- restart: the server going down (go_down()) for --down seconds and coming back on the same
  port (come_back()), from its coming back to a new picture shown (and, while it is down,
  from its going down to a status line);
- failed start: the viewer started against a port nothing listens on, the server started on
  that port --late seconds after the viewer, from the server's start to a picture shown, with
  nothing done in the viewer meanwhile (whether its settings dialog opened is noted).

Each picture the server hands out after an event has a colour of its own, so a picture of
that colour on the screen is a frame fetched after the event. The screen is read with
XGetImage a few hundred times a second; each time is the middle between the last read that
did not show the change and the first that did, with half that span as its resolution.
Results are printed as a table and written to --out as recovery.json.

    /usr/bin/python3 bench/recovery.py [--trials 3] [--down 1,12] [--late 1,12] [--build build] [--out docs]
"""

import argparse
import ctypes
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from hostile_server import HostileServer, make_jpeg  # noqa: E402

FRAME = 4  # the viewer's sizing frame around the client area
CLIENT_W, CLIENT_H = 322, 242
WINDOW = {"x": 40, "y": 40, "width": CLIENT_W + 2 * FRAME, "height": CLIENT_H + 2 * FRAME}
SAMPLES = [(px, py) for px in (80, 160, 240) for py in (80, 140, 200)]  # clear of the status line
COLOURS = [(0x00, 0xFF, 0x00), (0x00, 0x00, 0xFF), (0xFF, 0x00, 0x00), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF),
           (0xFF, 0xFF, 0x00)]
STALE_TIMEOUT = 20  # past the 10 s the stale status waits at most
BACK_TIMEOUT = 90  # past the 60 s a retry waits at most


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = ERROR_HANDLER(lambda display, event: 0)  # a window gone is a read that shows nothing


class Client:
    """The client area's pixels, read straight from the X server (import takes 60 ms a read)."""

    def __init__(self, x, window):
        self.xlib, self.display = harness.open_xlib(x)
        self.xlib.XSetErrorHandler(ctypes.cast(_ignore_errors, ctypes.c_void_p))
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.window = int(window, 0) if isinstance(window, str) else int(window)

    def read(self):
        """(r, g, b) of client pixel (px, py) as a function, or None when nothing could be read."""
        z_pixmap, all_planes = 2, (1 << 64) - 1
        image = self.xlib.XGetImage(self.display, self.window, FRAME, FRAME, CLIENT_W, CLIENT_H, all_planes,
                                    z_pixmap)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"{im.bits_per_pixel}-bit pixels")
            stride = im.bytes_per_line
            data = ctypes.string_at(im.data, stride * im.height)
        finally:
            image.contents.destroy_image(ctypes.cast(image, ctypes.c_void_p))

        def pixel(px, py):
            i = py * stride + px * 4
            return data[i + 2], data[i + 1], data[i]  # blue, green, red, pad
        return pixel

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def shows(colour):
    def check(pixel):
        return all(all(abs(a - b) <= 40 for a, b in zip(pixel(px, py), colour)) for px, py in SAMPLES)
    return check


def status_box(pixel):
    """A status text (black on white) at its place at the top left."""
    return any(pixel(px, py) == (255, 255, 255) for px in range(10, 60) for py in range(20, 34))


def no_status(pixel):
    return not status_box(pixel)


def watch(client, since, looks, timeout):
    """Reads the screen until every look in {name: predicate} has held once or `timeout`
    seconds have passed since `since`. Returns {name: {"ms", "resolution_ms"} or None}, each
    counted from `since`, and the pixels of the read where each first held."""
    seen, pixels = {}, {}
    last_negative = since
    while len(seen) < len(looks):
        before = time.monotonic()
        if before - since > timeout:
            break
        pixel = client.read()
        after = time.monotonic()
        if pixel is not None:
            for name, look in looks.items():
                if name not in seen and look(pixel):
                    seen[name] = {"ms": ((last_negative + after) / 2 - since) * 1000.0,
                                  "resolution_ms": (after - last_negative) / 2 * 1000.0}
                    pixels[name] = pixel
        last_negative = before
        time.sleep(0.003)
    return {name: seen.get(name) for name in looks}, pixels


def moment(result, since):
    """A watched moment as a monotonic time."""
    return since + result["ms"] / 1000.0


class Palette:
    """The server's picture, a new colour at every change."""

    def __init__(self, server):
        self.server = server
        self.index = 0
        self.jpegs = {}
        self.server.jpeg = self.jpeg(COLOURS[0])

    def jpeg(self, colour):
        if colour not in self.jpegs:
            self.jpegs[colour] = make_jpeg("#%02X%02X%02X" % colour)
        return self.jpegs[colour]

    @property
    def colour(self):
        return COLOURS[self.index % len(COLOURS)]

    def next(self):
        self.index += 1
        self.server.jpeg = self.jpeg(self.colour)
        return self.colour


def viewer_config(port, freq):
    return {"host": "127.0.0.1", "port": port, "freq": freq, "switching_time": 0, "alwaystop": False, **WINDOW}


def settled(client, colour, what):
    """The picture of this colour shown and no status line: the starting point of a trial."""
    harness.poll(lambda: (lambda p: p is not None and shows(colour)(p) and no_status(p))(client.read()),
                 timeout=BACK_TIMEOUT, interval=0.02, what=what)


def main_window(x, v):
    """The viewer's main window: the settings dialog, open before it, may carry the same
    WM_NAME, so the window is told by its _NET_WM_NAME and its size."""
    def find():
        for wid in x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", "^Ovisto$").split():
            if ('WM_NAME(UTF8_STRING) = "Ovisto"' in x.xprop(wid, "_NET_WM_NAME")
                    and harness.window_geometry(x, wid)[2:] == (WINDOW["width"], WINDOW["height"])):
                return wid
        return None
    return harness.poll(find, timeout=30, what="the viewer's main window")


def dialog_open(x, v):
    """Whether the viewer shows its settings dialog (a window whose caption is a single space)."""
    ids = x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", ".*").split()
    return any('WM_NAME(UTF8_STRING) = " "' in x.xprop(wid, "_NET_WM_NAME") for wid in ids)


def stale_trials(x, server, palette, freq, trials, record):
    with harness.Viewer(x, config=viewer_config(server.port, freq)) as v:
        client = Client(x, main_window(x, v))
        try:
            settled(client, palette.colour, f"the first picture at freq {freq}")
            for _ in range(trials):
                # A new picture just before the server falls silent marks the last frame shown.
                colour = palette.next()
                shown_since = time.monotonic()
                last, _ = watch(client, shown_since, {"shown": shows(colour)}, BACK_TIMEOUT)
                if last["shown"] is None:
                    raise harness.CheckFailed(f"the picture did not change at freq {freq}")
                server.set_mode("silent")
                since = time.monotonic()
                stale, pixels = watch(client, since, {"status": status_box}, STALE_TIMEOUT)
                from_last = None
                if stale["status"] is not None:
                    from_last = dict(stale["status"])
                    from_last["ms"] += (since - moment(last["shown"], shown_since)) * 1000.0
                    from_last["resolution_ms"] += last["shown"]["resolution_ms"]
                kept = shows(colour)(pixels["status"]) if pixels else None
                record("stale status after the server fell silent", freq, stale["status"], picture_kept=kept)
                record("stale status, from the last frame shown", freq, from_last)

                colour = palette.next()
                server.set_mode("normal")
                since = time.monotonic()
                back, _ = watch(client, since, {"shown": shows(colour), "cleared": no_status}, BACK_TIMEOUT)
                record("frames back after the server answers again", freq, back["shown"])
                if stale["status"] is not None:
                    record("status line gone after the server answers again", freq, back["cleared"])
                if stale["status"] is None or back["shown"] is None:
                    return
                settled(client, colour, "the picture back before the next trial")
        finally:
            client.close()


def restart_trials(x, server, palette, freq, down, trials, record):
    with harness.Viewer(x, config=viewer_config(server.port, freq)) as v:
        client = Client(x, main_window(x, v))
        try:
            settled(client, palette.colour, "the first picture before the restarts")
            for _ in range(trials):
                server.go_down()
                since = time.monotonic()
                failure, _ = watch(client, since, {"status": status_box}, down)
                time.sleep(max(0.0, since + down - time.monotonic()))
                record(f"status line after the server went down ({down:g} s)", freq, failure["status"])
                colour = palette.next()
                server.come_back()
                since = time.monotonic()
                back, _ = watch(client, since, {"shown": shows(colour), "cleared": no_status}, BACK_TIMEOUT)
                record(f"frames back after a restart ({down:g} s down)", freq, back["shown"])
                if back["shown"] is None:
                    return
                settled(client, colour, "the picture back before the next restart")
        finally:
            client.close()


def failed_start_trials(x, palette, freq, late, trials, record):
    for _ in range(trials):
        with harness.ClosedPort() as closed:
            port = closed.port
            started = time.monotonic()
            with harness.Viewer(x, config=viewer_config(port, freq)) as v:
                client = Client(x, main_window(x, v))
                try:
                    time.sleep(max(0.0, started + late - time.monotonic()))
                    dialog = dialog_open(x, v)
                    closed.close()
                    colour = palette.next()
                    with HostileServer(cameras=2, jpeg=palette.jpeg(colour), port=port):
                        since = time.monotonic()
                        back, _ = watch(client, since, {"shown": shows(colour)}, BACK_TIMEOUT)
                    from_start = None
                    if back["shown"] is not None:
                        from_start = dict(back["shown"], ms=back["shown"]["ms"] + (since - started) * 1000.0)
                    record(f"frames after a failed start, server up {late:g} s later", freq, back["shown"],
                           dialog_open=dialog)
                    record(f"frames after a failed start ({late:g} s), from the viewer's start", freq, from_start)
                finally:
                    client.close()
        if back["shown"] is None:
            return


def expected_stale_ms(freq):
    return min(max(3000.0 / freq, 2000.0), 10000.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--trials", type=int, default=3)
    ap.add_argument("--down", default="1,12", help="seconds the server stays down in the restarts")
    ap.add_argument("--late", default="1,12", help="seconds after the viewer the server starts")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--out", default=os.path.join(HERE, "..", "docs"))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    out_dir = os.path.abspath(args.out)
    os.makedirs(out_dir, exist_ok=True)
    harness.OVISTO_BIN = os.environ.get("OVISTO_BIN", os.path.join(build, "ovisto"))

    measures = {}  # (what, freq) -> {"values": [...], "resolution": [...], notes}

    def record(what, freq, result, **notes):
        m = measures.setdefault((what, freq), {"what": what, "freq": freq, "values_ms": [], "resolution_ms": [],
                                               "not_seen": 0})
        if result is None:
            m["not_seen"] += 1
        else:
            m["values_ms"].append(result["ms"])
            m["resolution_ms"].append(result["resolution_ms"])
        for key, value in notes.items():
            m.setdefault(key, []).append(value)
        shown = "not seen" if result is None else f"{result['ms'] / 1000.0:.3f} s (±{result['resolution_ms']:.0f} ms)"
        print(f"  {what}, freq {freq}: {shown}" + "".join(f", {k} {v}" for k, v in notes.items()), flush=True)

    with harness.XSession() as x:
        with HostileServer(cameras=2) as server:
            palette = Palette(server)
            for freq in (5, 1):
                stale_trials(x, server, palette, freq, args.trials, record)
            for down in [float(d) for d in args.down.split(",") if d]:
                restart_trials(x, server, palette, 5, down, args.trials, record)
        for late in [float(d) for d in args.late.split(",") if d]:
            failed_start_trials(x, palette, 5, late, args.trials, record)

    rows = []
    for m in measures.values():
        values = sorted(m["values_ms"])
        if values:
            m.update(median_ms=values[len(values) // 2], low_ms=values[0], high_ms=values[-1],
                     worst_resolution_ms=max(m["resolution_ms"]))
        if m["what"].startswith("stale status"):
            m["expected_ms"] = expected_stale_ms(m["freq"])
        rows.append(m)

    print(f"\nmachine {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    print(f"{'':62s} {'freq':>4s} {'seen':>6s} {'median':>9s} {'range':>17s} {'expected':>9s}")
    for m in rows:
        seen = f"{len(m['values_ms'])}/{len(m['values_ms']) + m['not_seen']}"
        if m["values_ms"]:
            median = f"{m['median_ms'] / 1000.0:.3f} s"
            spread = f"{m['low_ms'] / 1000.0:.3f}–{m['high_ms'] / 1000.0:.3f} s"
        else:
            median, spread = "—", "—"
        expected = f"{m['expected_ms'] / 1000.0:.1f} s" if "expected_ms" in m else ""
        print(f"{m['what']:62s} {m['freq']:4d} {seen:>6s} {median:>9s} {spread:>17s} {expected:>9s}")

    describe = subprocess.run(["git", "-C", os.path.join(HERE, ".."), "describe", "--always", "--dirty"],
                              capture_output=True, text=True).stdout.strip()
    summary = {"measures": rows, "trials": args.trials, "load": os.getloadavg()[0], "source": describe}
    with open(os.path.join(out_dir, "recovery.json"), "w") as f:
        json.dump(summary, f, indent=1)
    print(f"results in {out_dir}/recovery.json")


if __name__ == "__main__":
    main()
