"""Under a real window manager: while openbox has the window minimized (iconic), no frames
are requested; restored, they come again, the first without waiting for the timer."""

import time

from harness import DemoServer, Viewer, XSession, check, main, poll


def iconic(x, wid):
    return "Iconic" in x.xprop(wid, "WM_STATE") and "_NET_WM_STATE_HIDDEN" in x.xprop(wid, "_NET_WM_STATE")


def test():
    with XSession() as x, DemoServer(cameras=1) as server:
        # One frame a second: a frame right after the restore can only be the start's own.
        config = {"host": "127.0.0.1", "port": server.port, "freq": 1, "x": 100, "y": 100,
                  "width": 330, "height": 250}
        with Viewer(x, config=config) as v:
            wid = v.window_id()
            poll(lambda: server.frames() >= 2, what="frames before minimizing")

            x.xdotool("windowminimize", wid)
            poll(lambda: iconic(x, wid), what="the window iconic")
            # A fetch that was running when the window went completes; nothing follows it.
            start = server.frames()
            time.sleep(3.5)
            during = server.frames() - start
            check(during <= 1, f"{during} frames requested while minimized")
            check(v.proc.poll() is None, "the viewer ended while minimized")

            before = server.frames()
            x.run("wmctrl", "-i", "-a", wid)
            poll(lambda: not iconic(x, wid), what="the window restored")
            poll(lambda: server.frames() > before, what="frames again after the restore")
            poll(lambda: server.frames() >= before + 3, what="the timer ticking again")


main(test)
