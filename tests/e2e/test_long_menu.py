"""The camera menu of a server with 5,000 cameras, on the real binary under Xvfb and openbox:
the menu stays on the screen with its commands in view below the cameras, the cameras scroll
under the wheel and the keys, a 3,000-character name does not widen the menu past a part of
the screen, "Выход" is clicked and ends the viewer, and a camera far down the list is chosen
by the wheel and by the keys and is the one the next frames are asked for."""

import re
import signal

from harness import SCREEN_H, SCREEN_W, DemoServer, Viewer, XSession, check, keyboard_grabbed, main, poll, \
    window_geometry

CAMERAS = 5000


def popup_of(x, v):
    """The viewer's open menu: a mapped override-redirect window taller than a tooltip."""
    for w in x.run("xdotool", "search", "--pid", str(v.proc.pid)).split():
        info = x.run("xwininfo", "-id", w)
        height = int(re.search(r"Height: (\d+)", info).group(1))
        if "IsViewable" in info and "Override Redirect State: yes" in info and height >= 60:
            return w
    return None


def open_menu(x, v):
    """Right click in the viewer's window; the menu's rectangle once it holds the keyboard."""
    gx, gy, gw, gh = v.geometry()
    x.xdotool("mousemove", gx + gw // 2, gy + gh // 2)
    x.xdotool("click", 3)
    menu = poll(lambda: popup_of(x, v), what="the camera menu")
    poll(lambda: keyboard_grabbed(x), what="the camera menu to take the keyboard")
    return window_geometry(x, menu)


def menu_closed(x, v):
    return popup_of(x, v) is None and not keyboard_grabbed(x)


def check_on_screen(rect):
    mx, my, mw, mh = rect
    check(mx >= 0 and my >= 0 and mx + mw <= SCREEN_W and my + mh <= SCREEN_H,
          f"the menu {mw}x{mh} at {mx},{my} runs off the {SCREEN_W}x{SCREEN_H} screen")


def region(image, rect, top, bottom):
    """The pixels of rows top..bottom (from the rectangle's top) of a rectangle on screen."""
    mx, my, mw, _ = rect
    return [image.pixel(px, my + py) for py in range(top, bottom) for px in range(mx + 2, mx + mw - 2, 3)]


def settled(x, rect):
    """A screenshot once the menu looks the same in two in a row (the pointer's highlight drawn)."""
    shots = [x.screenshot()]

    def same():
        shots.append(x.screenshot())
        return region(shots[-2], rect, 0, rect[3]) == region(shots[-1], rect, 0, rect[3])
    poll(same, interval=0.3, what="the menu to be drawn")
    return shots[-1]


def camera_names(server):
    """The names the server's camera page lists."""
    import urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(f"http://127.0.0.1:{server.port}/?username=chief&password=", timeout=30) as r:
        page = r.read().decode("cp1251")
    return re.findall(r'<a href="[^"]*">([^<]*)</a>', page)


def frames_of(server, camera_id):
    return server.stats().get(camera_id, 0)


def viewer_config(server):
    return {"host": "127.0.0.1", "port": server.port, "x": 100, "y": 100, "alwaystop": False, "camera": 0}


def wheel_then_exit(x):
    """One camera with a 3,000-character name; the wheel scrolls; a click on "Выход" exits."""
    with DemoServer(cameras=CAMERAS, extra_args=["--long-name", "3000"]) as server, \
            Viewer(x, config=viewer_config(server)) as v:
        names = camera_names(server)
        check(len(names) == CAMERAS and len(names[0]) == 3000,
              f"the server lists {len(names)} cameras, the first named in {len(names[0])} characters")
        v.window_id()
        poll(lambda: frames_of(server, 1) > 0, what="frames of the first camera")
        rect = open_menu(x, v)
        check_on_screen(rect)
        mx, my, mw, mh = rect
        check(mw < SCREEN_W // 2, f"the menu is {mw} pixels wide on a {SCREEN_W}-pixel screen")

        # The wheel over the cameras scrolls them; the commands at the bottom stay where they are.
        x.xdotool("mousemove", mx + mw // 2, my + mh // 3)
        commands = (mh - 50, mh - 2)  # "Переподключиться" and "Выход"
        before = settled(x, rect)
        x.xdotool("click", "--repeat", 10, "--delay", 20, 5)
        poll(lambda: region(x.screenshot(), rect, 2, mh // 2) != region(before, rect, 2, mh // 2),
             what="the cameras to scroll under the wheel")
        check(region(x.screenshot(), rect, *commands) == region(before, rect, *commands),
              "the commands below the cameras moved with the wheel")

        # "Выход" is the menu's last row.
        x.xdotool("mousemove", mx + mw // 2, my + mh - 8)
        x.xdotool("click", 1)
        code = v.wait_exit(timeout=30)
        check(code == 0, f"exit code {code} after the camera menu's Выход")


def choose_far_down(x):
    """A camera near the end chosen by the wheel, then camera 4,999 by the keys."""
    with DemoServer(cameras=CAMERAS) as server, Viewer(x, config=viewer_config(server)) as v:
        v.window_id()
        poll(lambda: frames_of(server, 1) > 0, what="frames of the first camera")

        # The wheel down to the end of the list, then a click on the row under the pointer.
        mx, my, mw, mh = open_menu(x, v)
        x.xdotool("mousemove", mx + mw // 2, my + mh // 2)
        x.xdotool("click", "--repeat", CAMERAS // 3 + 100, "--delay", 1, 5)

        def last_rows_shown():
            # Once at the end, more wheel leaves the picture as it is.
            image = settled(x, rect)
            x.xdotool("click", "--repeat", 5, "--delay", 1, 5)
            return region(settled(x, rect), rect, 0, mh) == region(image, rect, 0, mh)
        rect = (mx, my, mw, mh)
        poll(last_rows_shown, interval=0.5, what="the wheel to reach the end of the list")
        x.xdotool("click", 1)
        poll(lambda: menu_closed(x, v), what="the menu to close on the click")

        def chosen_by_wheel():
            stats = server.stats()
            return [c for c in range(2, CAMERAS + 1) if stats.get(c, 0) > 0]
        chosen = poll(chosen_by_wheel, what="frames of the camera the wheel reached")
        check(len(chosen) == 1 and chosen[0] > CAMERAS - 60,
              f"frames asked for cameras {chosen}, expected one among the last rows")

        # The keys: End is the last camera, Up the one before, Enter chooses it.
        open_menu(x, v)
        for key in ("End", "Up", "Return"):
            x.xdotool("key", key)
        poll(lambda: menu_closed(x, v), what="the menu to close on Enter")
        poll(lambda: frames_of(server, CAMERAS - 1) > 0, what=f"frames of camera {CAMERAS - 1}")
        stats = server.stats()
        asked = frames_of(server, chosen[0])
        poll(lambda: frames_of(server, CAMERAS - 1) >= stats.get(CAMERAS - 1, 0) + 2,
             what=f"the frames after it to be of camera {CAMERAS - 1}")
        check(frames_of(server, chosen[0]) <= asked + 1, "the camera chosen before is still asked for")

        v.proc.send_signal(signal.SIGTERM)
        code = v.wait_exit(timeout=30)
        check(code == 0, f"exit code {code} after SIGTERM")
        # The file counts cameras from 0; the server's ids count from 1.
        check(v.config().get("camera") == str(CAMERAS - 2),
              f"camera {v.config().get('camera')!r} stored, expected '{CAMERAS - 2}'")


def test():
    with XSession() as x:
        wheel_then_exit(x)
        choose_far_down(x)


main(test)
