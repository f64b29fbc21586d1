"""SIGTERM, SIGINT and SIGHUP end the viewer the way its close button does: the moved
window's rectangle and the camera are stored and the exit code is 0, also while the modal
settings dialog is open."""

import signal
import time

from harness import DemoServer, Viewer, XSession, check, main, poll

FRAME = 4
STRIP_TOP = (0x4E, 0x78, 0xA3)  # the title strip's first row


def drag(x, start, end, steps=6):
    sx, sy = start
    ex, ey = end
    x.xdotool("mousemove", sx, sy)
    x.xdotool("mousedown", 1)
    time.sleep(0.3)  # lets the viewer take the press before the pointer moves on
    for i in range(1, steps + 1):
        x.xdotool("mousemove", sx + (ex - sx) * i // steps, sy + (ey - sy) * i // steps)
        time.sleep(0.05)
    x.xdotool("mouseup", 1)


def visible_windows(x, v):
    return set(x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), ".*").split())


def moved_then_signalled(x, server, signal_number, with_dialog):
    config = {"host": "127.0.0.1", "port": server.port, "x": 150, "y": 120, "width": 330,
              "height": 250, "camera": 1}
    with Viewer(x, config=config) as v:
        wid = v.window_id()
        poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle")
        poll(lambda: any(x.screenshot(wid).pixel(FRAME + 160, FRAME + py) != (0, 0, 0)
                         for py in range(60, 230, 10)), what="a frame (the cycle is over)")
        drag(x, (150 + 160, 120 + 150), (150 + 160 + 70, 120 + 150 + 30))
        poll(lambda: v.geometry()[:2] == (220, 150), what="the window moved by the drag")
        # The X server has the window there; the viewer learns it from an event that may still
        # be on its way when the signal's wake-up arrives. A hover it has painted comes after
        # that event in the same stream, so by then it knows where it is.
        x.xdotool("mousemove", 220 + FRAME + 120, 150 + FRAME + 8)
        poll(lambda: x.screenshot(wid).pixel(FRAME + 120, FRAME) == STRIP_TOP,
             what="the title strip drawn on hover")
        if with_dialog:
            before = visible_windows(x, v)
            x.xdotool("mousemove", 220 + FRAME + 322 - 30 + 6, 150 + FRAME + 6)
            x.xdotool("click", 1)
            poll(lambda: visible_windows(x, v) - before, what="the settings dialog")
        v.proc.send_signal(signal_number)
        code = v.wait_exit(timeout=30)
        name = signal.Signals(signal_number).name + (" with the dialog open" if with_dialog else "")
        check(code == 0, f"{name}: exit code {code}")
        cfg = v.config()
        stored = tuple(int(cfg[k]) for k in ("x", "y", "width", "height", "camera"))
        check(stored == (220, 150, 330, 250, 1), f"{name}: stored {stored}")


def test():
    with XSession() as x, DemoServer(cameras=2) as server:
        for signal_number, with_dialog in [(signal.SIGTERM, False), (signal.SIGINT, False),
                                           (signal.SIGHUP, False), (signal.SIGTERM, True)]:
            moved_then_signalled(x, server, signal_number, with_dialog)


main(test)
