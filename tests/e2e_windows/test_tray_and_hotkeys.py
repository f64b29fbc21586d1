"""The notification-area icon of ovisto.exe under Wine, docked in trayer: it shows icon 103; a
left click hides the window and stops the frames, another shows it and they go on; the two
global hotkeys, pressed while a window of the program has the keyboard (the only time Wine
delivers them): Ctrl+R stops and restarts the automatic camera switching, Ctrl+Q hides the
window; a right click opens the tray menu (Обновить список камер, Настройки, Выход), whose
"Обновить список камер" reads the camera list again and whose "Выход" ends the program with 0
and takes the icon away. "Справка" from the camera menu: with nothing to open .txt files, the
tray's message says so; with the association, Notepad opens help.txt."""

import os
import shutil
import subprocess
import tempfile
import time

from wine_harness import (Nginx, WineSession, XSession, camera_site, check, click_tray_icon, colour_is, main,
                          poll, tray_icons)
import harness

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res")
CAMERAS = [("Красная", "red", "#e00000"), ("Синяя", "blue", "#0000e0")]
TRAY_MENU = [":Обновить список камер", ":Настройки", "-", ":Выход"]


def icon_pixels():
    """Icon 103's source picture (16 × 16) as (r, g, b, a) rows."""
    raw = subprocess.run(["/usr/bin/convert", os.path.join(RES, "icon_16.png"), "-depth", "8", "rgba:-"],
                         check=True, capture_output=True).stdout
    return [[tuple(raw[(y * 16 + x) * 4:(y * 16 + x) * 4 + 4]) for x in range(16)] for y in range(16)]


def shows_icon(x, icon, pixels):
    """Whether the icon's window holds the picture's opaque pixels somewhere."""
    img = x.screenshot(icon[0])
    for oy in range(img.height - 15):
        for ox in range(img.width - 15):
            if all(colour_is(img.pixel(ox + px, oy + py), pixels[py][px][:3], tolerance=8)
                   for py in range(16) for px in range(16) if pixels[py][px][3] == 255):
                return True
    return False


def frame_cameras(nginx):
    return [t.split(".jpg")[0].lstrip("/") for t in nginx.requests() if ".jpg?camera=" in t]


def camera_lists(nginx):
    return [t for t in nginx.requests() if t.startswith("/?username=")]


def camera_menu(names, current):
    return [("R:" if i == current else "r:") + name for i, name in enumerate(names)] + \
        ["-", ":Настройки", ":Справка", "-", ":Переподключиться", ":Выход"]


def last_frames_one_camera(nginx, count):
    tail = frame_cameras(nginx)[-count:]
    return len(tail) == count and len(set(tail)) == 1


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-tray-")
    try:
        www = camera_site(os.path.join(folder, "www"), CAMERAS)
        with Nginx(os.path.join(folder, "nginx"), www) as nginx, XSession(tray=True) as x, WineSession(x) as wine:
            config = {"host": "127.0.0.1", "port": nginx.port, "username": "chief", "password": "secret",
                      "freq": 5, "switching_time": 1000, "x": 60, "y": 60, "width": 330, "height": 250}
            v = wine.viewer(config=config)
            wid = v.window_id()
            icon = poll(lambda: (tray_icons(x) or [None])[0], what="the tray icon in trayer")
            pixels = icon_pixels()
            poll(lambda: shows_icon(x, icon, pixels), what="icon 103 in the tray")
            poll(lambda: {"red", "blue"} <= set(frame_cameras(nginx)), what="both cameras, switched by themselves")

            # Ctrl+R with the viewer's window holding the keyboard: switching stops (the same
            # camera frame after frame, beyond the 1 s interval), and again: it goes on.
            harness.activate(x, wid, what="the viewer's window to take the keyboard")
            x.xdotool("key", "--clearmodifiers", "ctrl+r")
            poll(lambda: last_frames_one_camera(nginx, 12), timeout=60,
                 what="automatic switching to stop after Ctrl+R")
            stopped_at = len(frame_cameras(nginx))
            harness.activate(x, wid)
            x.xdotool("key", "--clearmodifiers", "ctrl+r")
            poll(lambda: len(set(frame_cameras(nginx)[stopped_at:])) == 2, timeout=60,
                 what="automatic switching to go on after a second Ctrl+R")

            # A left click on the icon hides the window and stops the frames; another brings both back.
            click_tray_icon(x, icon, 1)
            poll(lambda: not v.main_window()["visible"], what="the window to hide on a click on the icon")
            check(not v.x_windows("Ovisto"), "the hidden window is still mapped")
            hidden_at = len(frame_cameras(nginx))
            time.sleep(2)  # ten frame periods: frames still running would show in the log
            check(len(frame_cameras(nginx)) <= hidden_at + 1, "frames are fetched while the window is hidden")
            click_tray_icon(x, icon, 1)
            poll(lambda: v.main_window()["visible"], what="the window to come back on a second click")
            poll(lambda: len(frame_cameras(nginx)) > hidden_at + 2, what="frames again once shown")
            wid = v.window_id()

            # Ctrl+Q hides it too.
            harness.activate(x, wid, what="the viewer's window to take the keyboard")
            x.xdotool("key", "--clearmodifiers", "ctrl+q")
            poll(lambda: not v.main_window()["visible"], what="Ctrl+Q to hide the window")
            click_tray_icon(x, icon, 1)
            poll(lambda: v.main_window()["visible"], what="the window back from the tray")

            # The tray menu, drawn exactly as its four items.
            click_tray_icon(x, icon, 3)
            menu = poll(lambda: (wine.visible_menus() or [None])[0], what="the tray menu")
            shown = x.screenshot(menu["xwindow"])
            x.xdotool("key", "Escape")
            poll(lambda: not wine.visible_menus(), what="the tray menu to close")
            want = wine.reference_menu(TRAY_MENU)
            check((shown.width, shown.height) == (want.width, want.height) and shown.rgb == want.rgb,
                  "the tray menu is not Обновить список камер, Настройки, a separator, Выход")

            # "Обновить список камер" reads a changed camera list: the camera menu shows three.
            camera_site(www, CAMERAS + [("Зелёная", "green", "#00e000")])
            pages = len(camera_lists(nginx))
            click_tray_icon(x, icon, 3)
            poll(lambda: wine.visible_menus(), what="the tray menu")
            x.xdotool("key", "Down", "Return")
            poll(lambda: len(camera_lists(nginx)) > pages, what="the camera list read again")
            menu = v.open_camera_menu()
            shown = x.screenshot(menu["xwindow"])
            x.xdotool("key", "Escape")
            poll(lambda: not wine.visible_menus(), what="the camera menu to close")
            # Switching runs, so any of the three may be the checked one.
            names = [name for name, _, _ in CAMERAS] + ["Зелёная"]
            check(any(shown.rgb == wine.reference_menu(camera_menu(names, i)).rgb for i in range(len(names))),
                  "the camera menu does not list the three cameras after the reload")

            # "Справка" (the camera menu's third item from the bottom). A fresh Wine prefix knows
            # no program for .txt files: that is told in the tray's message. Given the
            # association every Windows has, Notepad opens the help file beside the program.
            v.choose_from_camera_menu(["Up", "Up", "Up", "Return"])
            told = "Справка не открыта: C:\\Ovisto\\help.txt: нет файла или программы, открывающей файлы .txt"
            poll(lambda: any(w["visible"] and w["title"] == told for w in wine.windows()),
                 what=f'the tray message "{told}"')
            wine.run("reg", "add", r"HKCR\.txt", "/ve", "/t", "REG_SZ", "/d", "txtfile", "/f", check_rc=True)
            v.choose_from_camera_menu(["Up", "Up", "Up", "Return"])
            notepad = poll(lambda: next((w for w in wine.windows() if w["visible"] and w["class"] == "Notepad"), None),
                           what="Notepad to open the help file")
            check(notepad["title"].lower().startswith("help"), f"Notepad shows {notepad['title']!r}, not help.txt")
            x.run("wmctrl", "-i", "-c", str(notepad["xwindow"]))
            poll(lambda: not any(w["visible"] and w["class"] == "Notepad" for w in wine.windows()),
                 what="Notepad to close")

            # "Выход" from the tray menu.
            click_tray_icon(x, icon, 3)
            poll(lambda: wine.visible_menus(), what="the tray menu")
            x.xdotool("key", "Up", "Return")
            code = v.wait_exit()
            check(code == 0, f"exit code {code} after Выход in the tray menu")
            poll(lambda: not tray_icons(x), what="the tray icon to go")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
