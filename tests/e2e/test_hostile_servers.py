"""The viewer against a server that misbehaves the way real networks do: it never answers,
trickles a byte a second, resets every other connection, restarts, loops redirects, sends a
50 MB body, repeats or empties the "Signal" header. Throughout, the window answers input (the
title strip shows on hover while the frame worker waits), at most one frame request is
unanswered at a time, memory stays bounded, a request whose headers are late ends in a
failure shown, and frames come back by themselves once the server behaves again."""

import time

from harness import Viewer, XSession, check, main, poll
from hostile_server import HostileServer, make_jpeg

FRAME = 4  # our sizing frame around the client area
CLIENT_W, CLIENT_H = 322, 242
STRIP = [0x4E78A3, 0x4E79A3, 0x517CA6, 0x547FAB, 0x547FAB, 0x5885AF, 0x5B8AB5, 0x6090BA,
         0x6496C0, 0x699BC6, 0x6DA1CC, 0x70A5D0, 0x73A9D4, 0x73A9D4, 0x75ACD6, 0x75ACD6,
         0x4E78A3]
RSS_LIMIT_MB = 200
SAMPLES = [(px, py) for px in (80, 160, 240) for py in (80, 140, 200)]  # clear of status and strip


def rgb(value):
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def status_width(image):
    """How far the status line's white box reaches right of where it starts (client x 10), 0
    when there is none: texts of other lengths make boxes of other widths."""
    widest = 0
    for py in range(20, 36):
        for px in range(CLIENT_W - 1, 9, -1):
            if image.pixel(FRAME + px, FRAME + py) == (255, 255, 255):
                widest = max(widest, px - 9)
                break
    return widest


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


class Scene:
    def __init__(self, x, viewer, server):
        self.x, self.v, self.s = x, viewer, server
        self.wid = viewer.window_id()
        poll(lambda: viewer.geometry()[2:] == (CLIENT_W + 2 * FRAME, CLIENT_H + 2 * FRAME),
             what="the window at its stored size")
        self.left, self.top = viewer.geometry()[:2]

    def pixels(self):
        image = self.x.screenshot(self.wid)
        return [image.pixel(FRAME + px, FRAME + py) for px, py in SAMPLES], image

    def green(self):
        colours, _ = self.pixels()
        return all(g > 180 and r < 90 and b < 90 for r, g, b in colours)

    def black(self):
        colours, _ = self.pixels()
        return all(c == (0, 0, 0) for c in colours)

    def status_box(self):
        """Whether a status text (black on white) stands at its place at the top left."""
        _, image = self.pixels()
        return status_width(image) > 0

    def status_width(self):
        return status_width(self.x.screenshot(self.wid))

    def strip_shown(self):
        image = self.x.screenshot(self.wid)
        return all(image.pixel(FRAME + 150, FRAME + row) == rgb(colour)
                   for row, colour in enumerate(STRIP))

    def answers_input(self, what):
        """Hovering the top 17 pixels shows the title strip; moving away hides it again."""
        self.x.xdotool("mousemove", self.left + FRAME + 150, self.top + FRAME + 8)
        poll(self.strip_shown, timeout=20, what=f"the title strip on hover ({what})")
        self.x.xdotool("mousemove", self.left + FRAME + 160, self.top + FRAME + 150)
        poll(lambda: not self.strip_shown(), timeout=20, what=f"the strip hidden again ({what})")

    def rss(self):
        return rss_mb(self.v.proc.pid)

    def frames_after(self, count, what, timeout=30):
        poll(lambda: self.s.counters()["frames"] >= count, timeout=timeout, what=what)

    def recovers(self, what):
        """Back to normal: new frame requests arrive and the picture comes back."""
        self.s.set_mode("normal")
        self.frames_after(3, f"frame requests again after {what}")
        poll(self.green, what=f"the picture back after {what}")
        check(self.s.counters()["max_unanswered"] <= 1, f"more than one frame request at once after {what}")
        check(self.v.proc.poll() is None, f"the viewer ended during {what}")
        check(self.rss() < RSS_LIMIT_MB, f"VmRSS {self.rss():.0f} MB after {what}")


def never_answers(sc):
    sc.s.set_mode("silent")
    sc.frames_after(1, "a frame request to the silent server")
    # While the request only waits, the picture stays and, after a while, the status says
    # that no new frames come.
    poll(lambda: sc.status_box() and sc.green(), what="the staleness status over the kept picture")
    sc.answers_input("server never answers")
    # Headers late: the request fails, the picture goes, and the next frame is asked for.
    poll(lambda: sc.black() and sc.status_box(), timeout=60, what="the failure once the headers are late")
    sc.frames_after(2, "the next frame request after the late headers", timeout=60)
    check(sc.s.counters()["max_unanswered"] <= 1, f"more than one frame request at once: {sc.s.counters()}")
    sc.recovers("a server that never answered")


def trickles(sc):
    sc.s.set_mode("trickle")
    sc.frames_after(1, "a frame request to the trickling server")
    sc.answers_input("server trickles a byte a second")
    # At that pace the headers alone take over a minute: the request ends when they are late.
    sc.frames_after(2, "another frame request after the trickled headers were late", timeout=60)
    poll(lambda: sc.black() and sc.status_box(), timeout=60, what="the failure of the trickled request")
    check(sc.s.counters()["max_unanswered"] <= 1, f"more than one frame request at once: {sc.s.counters()}")
    sc.recovers("a trickling server")


def resets_every_other(sc):
    sc.s.set_mode("reset_every_other")
    sc.frames_after(8, "frame requests while every other connection is reset")
    sc.answers_input("connections reset")
    poll(sc.green, what="a picture between the resets")
    check(sc.s.counters()["max_unanswered"] <= 1, "more than one frame request at once with resets")
    sc.recovers("resets")


def restarts(sc):
    sc.s.reset_counters()
    for cycle in range(3):
        sc.s.go_down()
        time.sleep(1.0)
        if cycle == 0:
            sc.answers_input("server down")
            poll(lambda: sc.black() and sc.status_box(), what="the failure shown while the server is down")
        sc.s.come_back()
        time.sleep(1.0)
    sc.recovers("restarts")


def redirect_loop(sc):
    sc.s.set_mode("redirect_loop")
    first_hops = lambda: sum(1 for t in sc.s.targets if "&hop=" not in t)
    poll(lambda: first_hops() >= 3, what="three frame attempts against the redirect loop")
    sc.answers_input("redirect loop")
    c = sc.s.counters()
    check(1 <= c["max_hop"] <= 10, f"redirects followed {c['max_hop']} deep, expected 1..10")
    poll(lambda: sc.black() and sc.status_box(), what="the failed fetch shown")
    sc.recovers("a redirect loop")


def big_body(sc):
    def round_of_big_bodies():
        sc.s.set_mode("big", size=50 << 20)
        peak = sc.rss()
        deadline = time.monotonic() + 60
        while sc.s.counters()["frames"] < 3:
            check(time.monotonic() < deadline, "three 50 MB frames were not asked for")
            peak = max(peak, sc.rss())
            time.sleep(0.05)
        sc.answers_input("50 MB bodies")
        peak = max(peak, sc.rss())
        check(peak < RSS_LIMIT_MB, f"VmRSS rose to {peak:.0f} MB with 50 MB bodies")
        sc.recovers("50 MB bodies")
        return peak

    baseline = sc.rss()
    round_of_big_bodies()
    # The allocator may keep some of the freed room for the next body, but no whole body is
    # held any more, and another round leaves nothing more behind.
    poll(lambda: sc.rss() < baseline + 50,
         what=f"VmRSS below {baseline + 50:.0f} MB, less than one body above where it started (now {sc.rss():.0f} MB)")
    round_of_big_bodies()
    # Two rounds together still hold less than one body: nothing accumulates.
    poll(lambda: sc.rss() < baseline + 50,
         what=f"VmRSS below {baseline + 50:.0f} MB after a second round (now {sc.rss():.0f} MB)")


def signal_header(sc):
    # Bodies are empty, so the decoder keeps the picture unless the header dropped it.
    def frames_with(headers):
        sc.s.set_mode("headers", headers=headers, body=b"")
        sc.frames_after(3, f"frames with {headers}")

    poll(sc.green, what="a picture before the header cases")
    frames_with([])
    check(sc.green(), "no Signal header: the picture should stay")
    frames_with([("Signal", "1"), ("Signal", "0")])
    check(sc.green(), "repeated Signal 1, 0: the first one counts and the picture should stay")
    frames_with([("Signal", "0"), ("Signal", "1")])
    poll(sc.black, what="repeated Signal 0, 1: the first one counts and the picture goes")
    no_signal = poll(lambda: sc.black() and sc.status_width(), what="the no-signal status")
    sc.recovers("a repeated Signal header")
    frames_with([("Signal", "")])
    poll(sc.black, what="an empty Signal header reads as 0 and the picture goes")
    # An empty body is no picture, so nothing empties the status: past the time after which
    # a picture counts as stale it still tells of the lost signal.
    time.sleep(4)
    check(sc.status_width() == no_signal, "an empty Signal header: the no-signal status did not stay")
    frames_with([("Signal", "1")] * 2000)
    check(sc.rss() < RSS_LIMIT_MB, "VmRSS with 2000 Signal headers")
    sc.recovers("an empty Signal header")


def test():
    with XSession() as x, HostileServer(cameras=2, jpeg=make_jpeg("#00FF00")) as server:
        config = {"host": "127.0.0.1", "port": server.port, "x": 100, "y": 100, "width": 330,
                  "height": 250, "freq": 5, "switching_time": 0}
        with Viewer(x, config=config) as v:
            sc = Scene(x, v, server)
            poll(sc.green, what="the first frame")
            for scenario in (never_answers, trickles, resets_every_other, restarts, redirect_loop,
                             big_body, signal_header):
                scenario(sc)
            check(server.counters()["pages"] == 1, "the camera list was asked for again")


if __name__ == "__main__":
    main(test)
