"""ovisto.exe under Wine against nginx serving a camera page with two cameras (Russian names,
windows-1251) and a red and a blue picture: the window opens where ovisto.cfg says and shows
the first camera's picture; the title strip with its three buttons (bitmaps 104-107) appears
while the pointer is over the top of the window and goes when it leaves; a press on the
picture drags the window, and its corner resizes it within 100 x 100 and 640 x 480 of client
area; the right-click menu
lists the cameras with the current one checked, and choosing the other switches the picture;
the close button ends the program with 0 and writes ovisto.cfg (CR LF) with the camera chosen
and the window's place."""

import os
import shutil
import tempfile

from wine_harness import (Nginx, WineSession, XSession, camera_site, check, colour_is, main, parse_config,
                          png_image, poll)

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res")
RED, BLUE = (0xE0, 0, 0), (0, 0, 0xE0)
CAMERAS = [("Красная", "red", "#e00000"), ("Синяя", "blue", "#0000e0")]
# The title strip's rows (bitmap 104), drawn 1:1 in height.
STRIP = [0x4E78A3, 0x4E79A3, 0x517CA6, 0x547FAB, 0x547FAB, 0x5885AF, 0x5B8AB5, 0x6090BA, 0x6496C0,
         0x699BC6, 0x6DA1CC, 0x70A5D0, 0x73A9D4, 0x73A9D4, 0x75ACD6, 0x75ACD6, 0x4E78A3]
KEYS = ["host", "port", "username", "password", "freq", "proxyIE", "proxy", "proxyuser", "proxypass", "alpha",
        "maxSize", "camera", "x", "y", "width", "height", "hotkey", "hotkey_switching", "alwaystop", "timeout",
        "switching_time"]


def camera_menu(current, connecting=False):
    items = [("R:" if i == current else "r:") + name for i, (name, _, _) in enumerate(CAMERAS)]
    return items + ["-", ("g:" if connecting else ":") + "Настройки", ":Справка", "-", ":Переподключиться",
                    ":Выход"]


def block_matches(v, img, origin, left, top, bitmap):
    """Whether the client area at (left, top) holds `bitmap` pixel for pixel (within 8 levels,
    for a display that rounds)."""
    for by in range(bitmap.height):
        for bx in range(bitmap.width):
            if not colour_is(v.client_pixel(left + bx, top + by, img, origin), bitmap.pixel(bx, by), tolerance=8):
                return False
    return True


def open_camera_menu(wine, v):
    check(not wine.visible_menus(), "a menu is open already")
    cw, ch = v.client_size()
    v.pointer_to(cw // 2, ch // 2)
    v.x.xdotool("click", "3")
    return poll(lambda: wine.visible_menus(), what="the camera menu")[0]


def close_menu(wine, v):
    v.x.xdotool("key", "Escape")
    poll(lambda: not wine.visible_menus(), what="the menu to close")


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-frames-")
    try:
        www = camera_site(os.path.join(folder, "www"), CAMERAS)
        with Nginx(os.path.join(folder, "nginx"), www) as nginx, XSession(tray=True) as x, WineSession(x) as wine:
            config = {"host": "127.0.0.1", "port": nginx.port, "username": "chief", "password": "se cret&",
                      "freq": 5, "x": 120, "y": 90, "width": 330, "height": 250, "camera": 0}
            v = wine.viewer(config=config)
            v.window_id()
            main_window = v.main_window()
            check(main_window["rect"] == [120, 90, 450, 340], f"window rectangle {main_window['rect']}")
            cw, ch = v.client_size()

            poll(lambda: colour_is(v.client_pixel(cw // 2, ch * 2 // 3), RED), what="the red camera on screen")
            requests = nginx.requests()
            check(requests[0] == "/?username=chief&password=se%20cret%26", f"camera list request {requests[0]!r}")
            frames = requests[1:]
            check(frames and all(t == "/red.jpg?camera=red&size=320x240" for t in frames),
                  f"frame requests {frames}")

            # The title strip: shown with the pointer on its rows, gone below them.
            strip = png_image(os.path.join(RES, "bitmap_104.png"))
            check(strip.height == 17, "bitmap 104 is not 17 rows high")
            close, settings, hide = (png_image(os.path.join(RES, f"bitmap_{n}.png")) for n in (105, 106, 107))
            v.pointer_to(cw // 2, 10)
            origin = v.client_origin()

            def strip_shown(width):
                """The strip across the client width, close at the left, settings and hide at
                the right."""
                img = v.screenshot()
                for row, colour in enumerate(STRIP):
                    want = (colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF)
                    if not colour_is(v.client_pixel(width // 2, row, img, origin), want, tolerance=8):
                        return False
                return all(block_matches(v, img, origin, left, 2, bitmap)
                           for left, bitmap in ((2, close), (width - 30, settings), (width - 15, hide)))
            poll(lambda: strip_shown(cw), what="the title strip with its close, settings and hide buttons")
            v.pointer_to(cw // 2, ch // 2)
            poll(lambda: colour_is(v.client_pixel(cw // 2, 8, origin=origin), RED), what="the title strip to go")

            # A press on the picture drags the window.
            v.pointer_to(cw // 2, ch // 2)
            x.xdotool("mousedown", "1")
            for step in range(1, 11):
                x.xdotool("mousemove", main_window["client"][0] + cw // 2 + 8 * step,
                          main_window["client"][1] + ch // 2 + 4 * step)
            x.xdotool("mouseup", "1")
            poll(lambda: v.main_window()["rect"][:2] == [200, 130], what="the window dragged by (80, 40)")
            main_window = v.main_window()
            origin = v.client_origin()

            # The camera menu, drawn exactly as a menu of these items with the first checked.
            menu = open_camera_menu(wine, v)
            shown = x.screenshot(menu["xwindow"])
            close_menu(wine, v)
            want = wine.reference_menu(camera_menu(0))
            check((shown.width, shown.height) == (want.width, want.height) and shown.rgb == want.rgb,
                  "the camera menu is not the cameras (Красная checked, Синяя), Настройки, Справка, "
                  "Переподключиться, Выход")

            # The second camera chosen from the keyboard.
            open_camera_menu(wine, v)
            x.xdotool("key", "Down", "Down", "Return")
            poll(lambda: colour_is(v.client_pixel(cw // 2, ch * 2 // 3), BLUE), what="the blue camera on screen")
            check("/blue.jpg?camera=blue&size=320x240" in nginx.requests(), "no request for the blue camera")
            menu = open_camera_menu(wine, v)
            shown = x.screenshot(menu["xwindow"])
            close_menu(wine, v)
            want = wine.reference_menu(camera_menu(1))
            check(shown.rgb == want.rgb, "the camera menu does not check Синяя once it is shown")

            # Resized by its bottom-right corner far out and far in: held within 640 x 480 and
            # 100 x 100 of client area. (The window manager's own resize may stop a pixel short
            # of the largest size, so that one is not asked for exactly.)
            for dx, dy, limit in ((600, 500, "largest"), (-700, -600, "smallest")):
                right, bottom = main_window["rect"][2:]
                x.xdotool("mousemove", right - 2, bottom - 2)
                x.xdotool("mousedown", "1")
                for step in range(1, 21):
                    x.xdotool("mousemove", right - 2 + dx * step // 20, bottom - 2 + dy * step // 20)
                x.xdotool("mouseup", "1")
                poll(lambda: v.main_window()["rect"][2:] != [right, bottom], what=f"the {limit} resize")
                main_window = v.main_window()
                size = tuple(main_window["client"][2:])
                check(100 <= size[0] <= 640 and 100 <= size[1] <= 480, f"a client area of {size}")
                if limit == "smallest":
                    check(size == (100, 100), f"the smallest client area is {size}")
                else:
                    check(size[0] >= 600 and size[1] >= 440, f"the largest resize gave only {size}")

            # The close button (top left) ends the program; the file keeps camera and place.
            cw, ch = size
            v.pointer_to(cw // 2, 8)
            poll(lambda: strip_shown(cw), what="the title strip again, its buttons where the new width puts them")
            v.pointer_to(8, 8)
            x.xdotool("click", "1")
            code = v.wait_exit(timeout=60)
            check(code == 0, f"exit code {code} after the close button")
            data = v.config_bytes()
            check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""),
                  f"ovisto.cfg lines do not all end with CR LF: {data!r}")
            lines = data.decode("latin-1").split("\r\n")[:-1]
            check([line.split(" ", 1)[0] for line in lines] == KEYS, f"ovisto.cfg keys {lines}")
            saved = parse_config(data)
            check(saved["camera"] == "1", f"camera {saved['camera']!r} saved")
            check((saved["x"], saved["y"], saved["width"], saved["height"]) == ("200", "130", "108", "108"),
                  f"window saved as {saved['x']} {saved['y']} {saved['width']} {saved['height']}, not where the "
                  "drag and the smallest size left it")
            check(saved["password"] != "se cret&", "the password was written in the clear")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
