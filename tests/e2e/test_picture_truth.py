"""What the picture and the status line say while a camera server misbehaves, read off the
screen of the real viewer, and how the viewer comes back by itself.

- A request that only waits keeps the picture and, after a while, the status says that no new
  frames come; once its headers are late (or its body has brought almost nothing for a while)
  it fails: the picture goes black and the failure's own text stays, never replaced by the
  staleness one. A slow but steady body is not cut.
- A body cut short (by the close, short of its Content-Length, or followed by silence) is
  never shown, not even in part: its picture's colour never appears anywhere.
- A body that is no picture keeps the picture and the status as they were, so the staleness
  status comes.
- After each of these, after a restart with the server down for a while, after a start with
  nothing listening (the settings dialog left open meanwhile) and after the tray's refresh met
  a camera list that stalled, frames come back with nothing done in the viewer.
- A page without cameras opens the dialog once and is not asked for again by itself; a 503 for
  the list opens it once too, and the list is asked for again in the background.
- The tray's refresh against a list that never comes leaves the window answering input; the
  close button, the window manager's close and SIGTERM end the viewer with its file written.

Each body the server sends has a colour of its own, so a colour on the screen tells which
body a picture came from."""

import random
import signal
import time

from harness import ClosedPort, Viewer, XSession, check, main, poll
from hostile_server import ERROR_PAGE, HostileServer, make_jpeg, pad_jpeg
from test_hostile_servers import CLIENT_H, CLIENT_W, FRAME, SAMPLES, Scene, status_width
from test_tray_hotkeys import choose_by_keys, click_tray_icon, tray_icon_of, wait_for_popup

FREQ = 5
STALE_S = 2  # no new picture for this long at FREQ: the staleness status
WAIT = 60
BACK = 150  # past the longest pause (60 s) between the viewer's own retries
DOWN_S = 15
GREEN, BLUE, RED = (0x00, 0xFF, 0x00), (0x00, 0x00, 0xFF), (0xFF, 0x00, 0x00)
JPEGS = {colour: make_jpeg("#%02X%02X%02X" % colour) for colour in (GREEN, BLUE, RED)}
# 60 KB at 4 KB/s: 15 s, several windows of the body's rate, well within the whole request's bound.
SLOW_JPEG = pad_jpeg(JPEGS[BLUE], 60000)
SLOW_RATE = 4096


def config(port, **extra):
    return {"host": "127.0.0.1", "port": port, "freq": FREQ, "switching_time": 0, "alwaystop": False,
            "x": 20, "y": 20, "width": CLIENT_W + 2 * FRAME, "height": CLIENT_H + 2 * FRAME, **extra}


def near(pixel, colour):
    return all(abs(a - b) <= 40 for a, b in zip(pixel, colour))


class Look:
    """One screenshot of the client area."""

    def __init__(self, image):
        self.image = image
        self.samples = [image.pixel(FRAME + px, FRAME + py) for px, py in SAMPLES]
        self.status = status_width(image)

    def shows(self, colour):
        return all(near(p, colour) for p in self.samples)

    def black(self):
        return all(p == (0, 0, 0) for p in self.samples)

    def anywhere(self, colour):
        """Whether any pixel of the client area has that colour."""
        rgb, stride = self.image.rgb, self.image.width * 3
        for y in range(FRAME, FRAME + CLIENT_H):
            row = y * stride
            for i in range(row + FRAME * 3, row + (FRAME + CLIENT_W) * 3, 3):
                if near((rgb[i], rgb[i + 1], rgb[i + 2]), colour):
                    return True
        return False


class Screen(Scene):
    stale_width = None  # the staleness status's box, once seen
    failure_width = None  # the failed request's

    def look(self):
        return Look(self.x.screenshot(self.wid))

    def wait(self, holds, what, timeout=WAIT, each=None):
        """Screenshots until `holds(look)`; `each(look)` checks every one on the way."""
        deadline = time.monotonic() + timeout
        while True:
            check(self.v.proc.poll() is None, f"the viewer ended while waiting for {what}")
            look = self.look()
            if each is not None:
                each(look)
            if holds(look):
                return look
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            time.sleep(0.05)

    def normal(self, what):
        """Back to normal: the server's picture, and no status."""
        c = self.s.counters()
        check(c["max_unanswered"] <= 1, f"more than one frame request at once with {what}: {c}")
        self.s.set_mode("normal")
        self.wait(lambda look: look.shows(GREEN) and not look.status, f"the picture back after {what}",
                  timeout=BACK)


def dialogs(x, v):
    """The viewer's visible settings dialogs (their caption is a single space)."""
    ids = x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", ".*").split()
    return [w for w in ids if 'WM_NAME(UTF8_STRING) = " "' in x.xprop(w, "_NET_WM_NAME")]


def hang(sc):
    sc.s.set_mode("silent")
    stale = sc.wait(lambda look: look.status and look.shows(GREEN),
                    "the staleness status over the kept picture while the server is silent")
    sc.stale_width = stale.status
    failed = sc.wait(lambda look: look.black() and look.status, "the failure once the headers are late")
    sc.failure_width = failed.status
    check(sc.failure_width != sc.stale_width, "the failure's status looks like the staleness status")
    # The next request hangs as well; past the staleness time the failure still tells its own.
    sc.frames_after(2, "the next frame request after the late headers", timeout=WAIT)
    time.sleep(STALE_S + 2)
    look = sc.look()
    check(look.black() and look.status == sc.failure_width,
          f"the failure's status (box {sc.failure_width} px) was replaced (box {look.status} px)")
    sc.normal("a silent server")


def trickled_body(sc):
    sc.s.set_mode("trickle_body")
    sc.wait(lambda look: look.status == sc.stale_width and look.shows(GREEN),
            "the staleness status over the kept picture while the body trickles")
    sc.frames_after(2, "another frame request: the trickling body does not hold the viewer", timeout=WAIT)
    sc.wait(lambda look: look.black() and look.status == sc.failure_width,
            "the trickled read shown as failed")
    sc.normal("a trickling body")


def slow_steady_body(sc):
    sc.s.set_mode("slow", jpeg=SLOW_JPEG, rate=SLOW_RATE)

    def not_cut(look):
        check(not look.black(), "the slow but steady body was cut: the picture went black")
    sc.wait(lambda look: look.shows(BLUE), "the picture of the slow body", timeout=WAIT + 30, each=not_cut)
    sc.normal("a slow body")


HALF_BODIES = [
    ("half_close", {"declared": True}, "a body short of its Content-Length"),
    ("half_close", {"declared": False}, "a picture cut by the close that ends its body"),
    ("half_silent", {}, "half a body, then nothing"),
]


def half_bodies(sc):
    for mode, params, what in HALF_BODIES:
        sc.s.set_mode(mode, jpeg=JPEGS[RED], **params)
        looks = 0

        def no_part(look):
            nonlocal looks
            looks += 1
            check(not look.anywhere(RED), f"{what}: part of its picture was shown")
        # Many looks, over several requests.
        sc.wait(lambda look: look.black() and look.status == sc.failure_width and looks >= 30
                and sc.s.counters()["frames"] >= 2, f"{what}: the failed read shown", each=no_part)
        sc.normal(what)


GARBAGE = [
    (random.Random(7).randbytes(5000), 200, "image/jpeg", "bytes that are no picture"),
    (ERROR_PAGE, 404, "text/html", "an HTML error page"),
]


def garbage(sc):
    for body, status, content_type, what in GARBAGE:
        check(body[:2] != b"\xff\xd8", f"{what} starts like a JPEG")
        sc.s.set_mode("garbage", body=body, status=status, content_type=content_type)

        def kept(look):
            check(look.shows(GREEN), f"{what}: the picture went")
        sc.wait(lambda look: look.status == sc.stale_width and sc.s.counters()["frames"] >= 3,
                f"{what}: the staleness status over the kept picture", each=kept)
        sc.normal(what)


def restart(sc):
    sc.s.go_down()
    down = time.monotonic()
    sc.wait(lambda look: look.black() and look.status, "the failure while the server is down")
    time.sleep(max(0.0, down + DOWN_S - time.monotonic()))
    sc.s.come_back()
    sc.wait(lambda look: look.shows(GREEN) and not look.status, f"the picture back after {DOWN_S} s down",
            timeout=BACK)
    check(not dialogs(sc.x, sc.v), "the viewer's own retries opened the settings dialog")


def misbehaving_frames(x):
    with HostileServer(cameras=2, jpeg=JPEGS[GREEN]) as server, Viewer(x, config=config(server.port)) as v:
        sc = Screen(x, v, server)
        sc.wait(lambda look: look.shows(GREEN) and not look.status, "the first picture")
        for scenario in (hang, trickled_body, slow_steady_body, half_bodies, garbage, restart):
            scenario(sc)


def failed_start(x):
    with ClosedPort() as closed, Viewer(x, config=config(closed.port)) as v:
        sc = Screen(x, v, None)
        first = poll(lambda: dialogs(x, v), what="the settings dialog after the failed start")
        check(len(first) == 1, f"{len(first)} dialogs open")

        def one_dialog(_look):
            check(dialogs(x, v) == first, "the viewer's own retries opened the dialog again, or closed it")
        with HostileServer(cameras=2, jpeg=JPEGS[GREEN], listener=closed.listen()) as server:
            sc.s = server
            sc.wait(lambda look: look.shows(GREEN), "frames behind the open dialog, with nothing done",
                    timeout=BACK, each=one_dialog)


# A server that answered without cameras will not list them by itself; one that failed on its
# own side may, and is asked again in the background.
UNLISTED = [
    ("no_cameras", "a page without cameras", lambda pages: pages == 1),
    ("error", "a 503 for the camera list", lambda pages: pages >= 2),
]


def unlisted(x):
    for list_mode, what, pages_right in UNLISTED:
        with HostileServer(cameras=2, jpeg=JPEGS[GREEN]) as server:
            server.set_list_mode(list_mode)
            with Viewer(x, config=config(server.port)) as v:
                shown = poll(lambda: dialogs(x, v), what=f"the settings dialog after {what}")
                check(len(shown) == 1, f"{len(shown)} dialogs open after {what}")
                # The close box cancels, as Отмена does (Esc leaves the dialog open).
                x.run("wmctrl", "-i", "-c", shown[0])
                poll(lambda: not dialogs(x, v), what=f"the dialog to close after {what}")
                closed = time.monotonic()
                while time.monotonic() < closed + 15:  # well past the first pause before a retry
                    check(not dialogs(x, v), f"the dialog opened again after {what}")
                    time.sleep(0.5)
                c = server.counters()
                check(pages_right(c["pages"]) and c["frames"] == 0,
                      f"{what}: the list asked for {c['pages']} times, {c['frames']} frames")
                check(v.proc.poll() is None, f"the viewer ended after {what}")


def close_button(sc):
    sc.x.xdotool("mousemove", sc.left + FRAME + 150, sc.top + FRAME + 8)
    poll(sc.strip_shown, timeout=WAIT, what="the title strip before the close button")
    sc.x.xdotool("mousemove", sc.left + FRAME + 8, sc.top + FRAME + 8)
    sc.x.xdotool("click", "1")


ENDINGS = [
    ("the close button", close_button),
    ("the window manager's close", lambda sc: sc.x.run("wmctrl", "-i", "-c", sc.wid)),
    ("SIGTERM", lambda sc: sc.v.proc.send_signal(signal.SIGTERM)),
]


def refresh_with_stalled_list(x, server, v):
    """The tray's refresh asked while the server stalls the camera list; it is under way."""
    sc = Screen(x, v, server)
    sc.wait(lambda look: look.shows(GREEN), "the first picture")
    icon = poll(lambda: tray_icon_of(x, v), what="the tray icon inside the notification area")
    server.set_list_mode("silent")
    pages = server.counters()["pages"]
    click_tray_icon(x, icon, 3)
    wait_for_popup(x, v)
    choose_by_keys(x, 1)  # "Обновить список камер"
    poll(lambda: server.counters()["pages"] > pages, what="the refresh's camera-list request")
    return sc


def refresh_against_stalled_list(x):
    with HostileServer(cameras=2, jpeg=JPEGS[GREEN]) as server:
        for how, end in ENDINGS:
            server.set_list_mode("normal")
            with Viewer(x, config=config(server.port)) as v:
                sc = refresh_with_stalled_list(x, server, v)
                sc.answers_input(f"a refresh waiting for the list, then {how}")
                end(sc)
                code = v.wait_exit(timeout=WAIT)
                check(code == 0, f"exit code {code} after {how} while the list stalled")
                check("alpha" in v.config(), f"the settings file was not written at exit after {how}")

        # Once the list comes again, frames come back by themselves: a new colour shows.
        server.set_list_mode("normal")
        with Viewer(x, config=config(server.port)) as v:
            sc = refresh_with_stalled_list(x, server, v)
            time.sleep(15)  # past the bound on the list's headers
            server.set_list_mode("normal")
            server.set_mode("normal", jpeg=JPEGS[BLUE])
            sc.wait(lambda look: look.shows(BLUE) and not look.status,
                    "frames after the list stalled for a refresh", timeout=BACK)


def test():
    with XSession() as x:
        misbehaving_frames(x)
        failed_start(x)
        unlisted(x)
    with XSession(tray=True) as x:
        refresh_against_stalled_list(x)


if __name__ == "__main__":
    main(test)
