"""A Wayland desktop's ways, on the real binary: global hotkeys through the real
xdg-desktop-portal, and the tray icon as a StatusNotifierItem.

The viewer runs under Xvfb with WAYLAND_DISPLAY set, as it does through XWayland, on a private
session bus that holds the portal; the desktop's own part (the portal backend that binds the
shortcuts and reports key presses, the panel's StatusNotifierWatcher) is played by the test
(desktop_bus.py), and so is the user's systemd, which records the scope the viewer asks for
to be known by its desktop entry's id. Shown: the two hotkey words become one session's two
shortcuts with the triggers they name (a word with no key binds nothing; another program's
activation of the same id is not ours), an activation hides and shows the
window and stops and resumes switching, the settings dialog releases the shortcuts while it
is open and binds the new word after Apply; a portal that refuses, or none, leaves the hotkeys
to the X grabs with one log line, and an X11 session never asks the portal. The tray item
registers with its icon and tip "Ovisto"; Activate toggles the window, ContextMenu opens the
tray menu.
"""

import os
import sys

try:
    import gi  # noqa: F401
except ImportError:
    # Debian's python3-gi belongs to the system interpreter; another python3 first on PATH
    # cannot load it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import time  # noqa: E402

from desktop_bus import DesktopBus  # noqa: E402
from harness import ClosedPort, DemoServer, Viewer, XSession, activate, check, main, poll, press_until_taken  # noqa: E402
from test_tray_hotkeys import (RequestLog, choose_by_keys, config_for, frames_running, hidden,  # noqa: E402
                               main_window, wait_for_popup, wait_frames_stopped, wait_one_camera)

SWITCHING_MS = 1000
CTRL_Q, CTRL_R, ALT_Q = 0x0251, 0x0252, 0x0451
SHIFT_ALT_F5 = 0x0574
SHIFT_WIN_1 = 0x0931
NO_KEY = 0x02FF  # Control with a virtual-key code that names no key
TOGGLE = "Показать или скрыть окно Ovisto"
SWITCHING = "Включить или выключить автопереключение камер"
FALLBACK_LINES = ("Global shortcuts refused by the desktop portal", "Global shortcuts: the desktop portal does not offer")


def dialog_window(x, v):
    """The viewer's visible settings dialog (its caption is a single space), or None."""
    for wid in x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", ".*").split():
        if 'WM_NAME(UTF8_STRING) = " "' in x.xprop(wid, "_NET_WM_NAME"):
            return wid
    return None


def wayland_env(bus):
    # Qt stays on xcb (the harness sets QT_QPA_PLATFORM): the compositor is only named.
    return {"WAYLAND_DISPLAY": "wayland-ovisto-test", "DBUS_SESSION_BUS_ADDRESS": bus.address}


def fallback_lines(v):
    return [line for line in v.stdout().splitlines() if line.startswith(FALLBACK_LINES)]


def x_grab_toggles(x, v):
    """Ctrl+Q pressed on the X keyboard hides the window and brings it back."""
    press_until_taken(x, "ctrl+q", lambda: hidden(x, v), what="Ctrl+Q (an X key grab) to hide the window")
    x.xdotool("key", "--clearmodifiers", "ctrl+q")
    poll(lambda: main_window(x, v), what="Ctrl+Q (an X key grab) to show the window again")


def bound_triggers(bus):
    b = bus.bound()
    return None if b is None else {sid: trigger for sid, (_d, trigger) in b.items()}


def portal_hotkeys(log):
    """Both words bound in one session; activations toggle the window and the switching."""
    with DesktopBus(systemd=True) as bus, XSession() as x:
        config = config_for(log.port, switching_time=SWITCHING_MS, hotkey=CTRL_Q, hotkey_switching=SHIFT_ALT_F5)
        with Viewer(x, config=config, env=wayland_env(bus)) as v:
            poll(lambda: main_window(x, v), what="the main window")
            poll(lambda: bus.bound() is not None, what="the shortcuts to be bound through the portal")
            check(bus.bound() == {"toggle-window": (TOGGLE, "CTRL+q"), "auto-switching": (SWITCHING, "SHIFT+ALT+F5")},
                  f"bound: {bus.bound()}")
            check(len(bus.sessions) == 1 and len(bus.sessions[0].binds) == 1,
                  f"{len(bus.sessions)} sessions, binds {[s.binds for s in bus.sessions]}: expected one of each")
            # Started from no desktop entry, the viewer asked for a scope of its own first, so
            # that a portal without the registry can tell its app id.
            events = bus.recorded()
            check([e[0] for e in events] == ["unit", "session"], f"systemd and portal calls: {events}")
            _kind, unit, mode, properties = events[0]
            check((unit, mode) == (f"app-io.github.ovisto.Ovisto-{v.proc.pid}.scope", "fail") and
                  properties.get("PIDs") == [v.proc.pid], f"scope asked for: {events[0]}")
            poll(lambda: log.frame_count() >= 3, what="the first frame requests")

            # The X keyboard's Ctrl+Q is not grabbed: the desktop delivers the hotkeys now.
            x.xdotool("key", "--clearmodifiers", "ctrl+q")
            time.sleep(1.0)
            check(main_window(x, v) is not None, "Ctrl+Q on the X keyboard hid the window: an X grab is active")

            bus.press("toggle-window")
            poll(lambda: hidden(x, v), what="the portal's activation to hide the window")
            wait_frames_stopped(log, "frames to stop while hidden")
            bus.press("toggle-window")
            poll(lambda: main_window(x, v), what="the portal's activation to show the window again")
            frames_running(log)

            # Another program's shortcut of the same id is not ours.
            bus.press("toggle-window", session=bus.foreign_session("toggle-window"))
            time.sleep(1.0)
            check(main_window(x, v) is not None, "another program's activation hid the window")

            mark = time.monotonic()
            poll(lambda: len({c for _, c in log.frames(since=mark)}) >= 2, what="automatic switching")
            bus.press("auto-switching")
            stuck = wait_one_camera(log, "the activation to stop switching", since=time.monotonic())
            bus.press("auto-switching")
            mark = time.monotonic()
            poll(lambda: any(c != stuck for _, c in log.frames(since=mark)), what="switching to resume")
            check(not fallback_lines(v), f"fallback logged with a working portal: {fallback_lines(v)}")


def win_flag_and_a_word_without_key(server):
    with DesktopBus() as bus, XSession() as x:
        config = {"host": "127.0.0.1", "port": server.port, "hotkey": SHIFT_WIN_1, "hotkey_switching": NO_KEY}
        with Viewer(x, config=config, env=wayland_env(bus)) as v:
            poll(lambda: main_window(x, v), what="the main window")
            poll(lambda: bus.bound() is not None, what="the shortcut to be bound")
            check(bound_triggers(bus) == {"toggle-window": "SHIFT+LOGO+1"}, f"bound: {bus.bound()}")
            bus.press("toggle-window")
            poll(lambda: hidden(x, v), what="the Shift+Win+1 activation to hide the window")


def dialog_releases_and_rebinds(server):
    """While the dialog is open no shortcut is bound; Apply binds the word it captured."""
    with DesktopBus() as bus, XSession() as x, ClosedPort() as closed:
        config = {"host": "127.0.0.1", "port": closed.port, "timeout": 3000, "freq": 5}
        with Viewer(x, config=config, env=wayland_env(bus)) as v:
            dialog = poll(lambda: dialog_window(x, v), what="the dialog after the failed cycle")
            poll(lambda: not bus.open_sessions(), what="the shortcuts to be released while the dialog is open")
            activate(x, dialog, what="the dialog to take the keyboard focus")
            x.xdotool("key", "--clearmodifiers", "Tab")
            x.xdotool("key", "--clearmodifiers", "ctrl+a")
            x.xdotool("type", "--delay", "20", str(server.port))
            # Nine tab stops on is the first hotkey field: Q alone is taken as Alt+Q.
            for _ in range(9):
                x.xdotool("key", "--clearmodifiers", "Tab")
            x.xdotool("key", "--clearmodifiers", "q")
            # Still nothing bound while the fields capture keys.
            check(not bus.open_sessions(), "a session is open while the dialog is")
            x.xdotool("key", "--clearmodifiers", "Return")
            poll(lambda: dialog_window(x, v) is None, what="the dialog to close on Enter")
            poll(lambda: bound_triggers(bus) == {"toggle-window": "ALT+q", "auto-switching": "CTRL+r"},
                 what=f"the new word to be bound (bound: {bus.bound()})")
            bus.press("toggle-window")
            poll(lambda: hidden(x, v), what="the rebound shortcut to hide the window")
            bus.press("toggle-window")
            poll(lambda: main_window(x, v), what="the rebound shortcut to show the window")


def x_grabs_without_the_portal(server):
    """A refusing portal, a bus without one, and an X11 session: X grabs, and the log says
    so once where a Wayland session had to do without."""
    config = {"host": "127.0.0.1", "port": server.port}
    for refuse, portal in ((True, True), (False, False)):
        with DesktopBus(portal=portal, refuse=refuse) as bus, XSession() as x:
            with Viewer(x, config=config, env=wayland_env(bus)) as v:
                poll(lambda: main_window(x, v), what="the main window")
                what = "a refusing portal" if refuse else "no portal"
                poll(lambda: fallback_lines(v), what=f"the fallback line with {what}")
                x_grab_toggles(x, v)
                check(len(fallback_lines(v)) == 1, f"with {what}: {fallback_lines(v)}")
                if refuse:
                    check(not bus.open_sessions(), "a refused session stayed open")
    with DesktopBus() as bus, XSession() as x:
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
        with Viewer(x, config=config, env=env) as v:
            poll(lambda: main_window(x, v), what="the main window")
            x_grab_toggles(x, v)
            check(not bus.sessions, "an X11 session asked the portal for shortcuts")
            check(not fallback_lines(v), f"an X11 session logged: {fallback_lines(v)}")


def status_notifier_tray(server):
    with DesktopBus(portal=False, watcher=True) as bus, XSession(tray=False) as x:
        env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
        with Viewer(x, config={"host": "127.0.0.1", "port": server.port}, env=env) as v:
            poll(lambda: main_window(x, v), what="the main window")
            item = poll(lambda: bus.registered_items() and bus.registered_items()[0],
                        what="the tray item to register with the watcher")
            tip = bus.item_property(item, "ToolTip")
            check(tip[2] == "Ovisto", f"tool tip {tip!r}")
            icons = bus.item_property(item, "IconPixmap")
            check(icons and all(w > 0 and h > 0 and len(data) == w * h * 4 for w, h, data in icons),
                  f"icon pixmaps {[(w, h, len(d)) for w, h, d in icons]}")
            # The icon is the small application icon: not a blank square.
            _w, _h, data = icons[0]
            check(len(set(bytes(data[i:i + 4]) for i in range(0, len(data), 4))) > 2, "the icon is blank")

            bus.call_item(item, "Activate")
            poll(lambda: hidden(x, v), what="Activate to hide the window")
            bus.call_item(item, "Activate")
            poll(lambda: main_window(x, v), what="Activate to show the window again")

            bus.call_item(item, "ContextMenu")
            wait_for_popup(x, v)
            # "Обновить список камер", "Настройки", then past the separator "Выход".
            choose_by_keys(x, 3)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code} after the tray menu's exit")


def test():
    with DemoServer(cameras=3) as server, RequestLog(server.port) as log:
        portal_hotkeys(log)
        win_flag_and_a_word_without_key(server)
        dialog_releases_and_rebinds(server)
        x_grabs_without_the_portal(server)
        status_notifier_tray(server)


if __name__ == "__main__":
    main(test)
