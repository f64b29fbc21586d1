"""The main window under a real X server and window manager: placed at its stored
rectangle, the title strip on hover, dragging, resizing within the limits, the close
button, translucency, the "above" band, and the same X11 window under a Wayland session."""

import time

from harness import DemoServer, Viewer, XSession, check, main, poll

FRAME = 4  # our sizing frame around the client area

STRIP = [0x4E78A3, 0x4E79A3, 0x517CA6, 0x547FAB, 0x547FAB, 0x5885AF, 0x5B8AB5, 0x6090BA,
         0x6496C0, 0x699BC6, 0x6DA1CC, 0x70A5D0, 0x73A9D4, 0x73A9D4, 0x75ACD6, 0x75ACD6,
         0x4E78A3]


def rgb(value):
    return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF


def strip_rows_shown(x, wid, column):
    """True when every row of the strip is drawn exactly at `column` of the client area."""
    image = x.screenshot(wid)
    return all(image.pixel(FRAME + column, FRAME + row) == rgb(colour)
               for row, colour in enumerate(STRIP))


def drag(x, start, end, steps=6):
    sx, sy = start
    ex, ey = end
    x.xdotool("mousemove", sx, sy)
    x.xdotool("mousedown", 1)
    # Pauses let a busy viewer take the press (and hand the drag to the window manager)
    # before the pointer moves on; nothing here depends on how long they are.
    time.sleep(0.3)
    for i in range(1, steps + 1):
        x.xdotool("mousemove", sx + (ex - sx) * i // steps, sy + (ey - sy) * i // steps)
        time.sleep(0.05)
    x.xdotool("mouseup", 1)


def window_state(x, wid):
    return x.xprop(wid, "_NET_WM_STATE")


def opacity(x, wid):
    out = x.xprop(wid, "_NET_WM_WINDOW_OPACITY")
    if "=" not in out:
        return None
    return int(out.split("=")[1].strip())


def test():
    with XSession() as x, DemoServer(cameras=2) as server:
        base = {"host": "127.0.0.1", "port": server.port, "x": 150, "y": 120, "width": 330,
                "height": 250, "alwaystop": True, "alpha": 100}

        with Viewer(x, config=base) as v:
            wid = v.window_id()
            poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle")
            check("Ovisto" in x.xprop(wid, "WM_CLASS"), "WM_CLASS does not name Ovisto")
            poll(lambda: "_NET_WM_STATE_ABOVE" in window_state(x, wid), what="alwaystop on to give the above state")

            # Frames arrive: the picture is no longer plain black.
            def picture_shown():
                image = x.screenshot(wid)
                return any(image.pixel(FRAME + px, FRAME + py) != (0, 0, 0)
                           for px in range(20, 300, 20) for py in range(60, 230, 20))
            poll(picture_shown, what="a frame on screen")

            # Hovering the top shows the strip; lower down it goes away.
            x.xdotool("mousemove", 150 + FRAME + 120, 120 + FRAME + 8)
            poll(lambda: strip_rows_shown(x, wid, 150), what="the title strip on hover")
            x.xdotool("mousemove", 150 + FRAME + 120, 120 + FRAME + 150)
            poll(lambda: not strip_rows_shown(x, wid, 150), what="the strip hidden again")

            # A drag on the picture moves the window.
            drag(x, (150 + 160, 120 + 150), (150 + 160 + 60, 120 + 150 + 40))
            poll(lambda: v.geometry()[:2] == (210, 160), what="the window moved by the drag")
            check(v.geometry()[2:] == (330, 250), f"a move changed the size: {v.geometry()}")

            # The bottom-right corner resizes, within 100x100 .. 640x480 of client area.
            gx, gy, gw, gh = v.geometry()
            drag(x, (gx + gw - 2, gy + gh - 2), (1270, 790))
            poll(lambda: v.geometry()[2:] == (640 + 2 * FRAME, 480 + 2 * FRAME),
                 what=f"the largest size (now {v.geometry()})")
            gx, gy, gw, gh = v.geometry()
            check((gx, gy) == (210, 160), f"a corner resize moved the window: {v.geometry()}")
            drag(x, (gx + gw - 2, gy + gh - 2), (gx + 10, gy + 10))
            poll(lambda: v.geometry()[2:] == (100 + 2 * FRAME, 100 + 2 * FRAME),
                 what=f"the smallest size (now {v.geometry()})")

            # The close button (top-left, 2..14 of the client area) ends the program.
            gx, gy, gw, gh = v.geometry()
            x.xdotool("mousemove", gx + FRAME + 6, gy + FRAME + 6)
            x.xdotool("click", 1)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code}")
            cfg = v.config()
            stored = tuple(int(cfg[k]) for k in ("x", "y", "width", "height"))
            check(stored == (gx, gy, gw, gh), f"stored rectangle {stored}, window was {(gx, gy, gw, gh)}")

        # The window manager's close still ends the program while the settings dialog
        # (modal) is open.
        with Viewer(x, config=base) as v:
            wid = v.window_id()
            poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle")
            poll(lambda: any(x.screenshot(wid).pixel(FRAME + 160, FRAME + py) != (0, 0, 0)
                             for py in range(60, 230, 10)), what="a frame (the cycle is over)")
            before = set(x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), ".*").split())
            x.xdotool("mousemove", 150 + FRAME + 322 - 30 + 6, 120 + FRAME + 6)
            x.xdotool("click", 1)
            poll(lambda: set(x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid),
                                   ".*").split()) - before, what="the settings dialog")
            x.run("wmctrl", "-i", "-c", wid)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code} after a close with the dialog open")
            check(v.config().get("x") == "150", "the file was not written on close")

        translucent = dict(base, alpha=50)
        with Viewer(x, config=translucent) as v:
            wid = v.window_id()
            value = poll(lambda: opacity(x, wid), what="_NET_WM_WINDOW_OPACITY")
            check(abs(value / 0xFFFFFFFF - 127 / 255) < 0.002, f"opacity {value:#x} for alpha 50")
            # The opacity is the viewer's own property; the state is the window manager's
            # answer to a request, and may come later.
            poll(lambda: "_NET_WM_STATE_ABOVE" in window_state(x, wid),
                 what="the above state of the translucent window")

        plain = dict(base, alwaystop=False)
        with Viewer(x, config=plain) as v:
            wid = v.window_id()
            poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle")
            check("_NET_WM_STATE_ABOVE" not in window_state(x, wid), "alwaystop off but above")
            value = opacity(x, wid)
            check(value is None or value == 0xFFFFFFFF, f"opaque window has opacity {value}")

        # Under a Wayland desktop, with no platform asked for, the viewer still runs through
        # the X server (the socket named here does not exist; Qt would try it first).
        v = Viewer(x, config=base, start=False,
                   env={"WAYLAND_DISPLAY": "wayland-ovisto-test", "XDG_SESSION_TYPE": "wayland"})
        with v:
            v.env.pop("QT_QPA_PLATFORM", None)
            v.start()
            wid = v.window_id()
            poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle under Wayland")
            poll(lambda: "_NET_WM_STATE_ABOVE" in window_state(x, wid), what="the above state under a Wayland session")
            check("wayland" not in v.stdout().lower(), f"the Wayland platform was tried: {v.stdout()}")


main(test)
