"""Global hotkeys on a Wayland session whose desktop portal misbehaves, on the real binary.

The viewer runs under Xvfb with WAYLAND_DISPLAY set and a private session bus, as in
test_wayland_desktop.py; the portal is the real xdg-desktop-portal with the desktop's side
played by the test, or a portal the test plays itself (desktop_bus.py). Shown: while a portal
takes the calls and answers none (also with a systemd that does not answer the scope move)
the window maps and its camera menu opens, and once the viewer has given up on it the X key
grabs hold the hotkeys; a session the desktop closes is bound again and its activations work,
a second close within the minute leaves the hotkeys to the X grabs; a portal that answers on
other request paths than the documented ones still binds; a portal that goes away is bound
again when it comes back, with the X grabs standing in while it stays away. Each change of
path is one line on standard output.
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
from harness import DemoServer, Viewer, XSession, check, main, poll  # noqa: E402
from test_tray_hotkeys import RequestLog, config_for, hidden, main_window, open_camera_menu  # noqa: E402
from test_wayland_desktop import wayland_env, x_grab_toggles  # noqa: E402

# The viewer gives up on a portal after two time-outs of 10 s (and a scope move of up to 6 s
# before them); the polls leave room for a slow machine well beyond that.
GIVE_UP_WAIT = 120
REBIND = "; binding again"
GIVEN_UP = ", the second failure within 60 s; using X key grabs"
GONE = "Global shortcuts: the desktop portal went away; binding again once it is back"
STAYED_AWAY = "Global shortcuts: the desktop portal has not come back within 10 s; using X key grabs until it does"
THERE = "Global shortcuts: the desktop portal is there; binding there"


def lines(v, part):
    return [line for line in v.stdout().splitlines() if line.startswith("Global shortcuts") and part in line]


def path_lines(v):
    """The lines that say the hotkeys change their path (all but the bind reports)."""
    return [line for line in v.stdout().splitlines()
            if line.startswith("Global shortcuts") and not line.startswith("Global shortcuts bound by")]


def portal_toggles(bus, x, v):
    """The desktop's activation hides the window and shows it again."""
    bus.press("toggle-window")
    poll(lambda: hidden(x, v), what="the portal's activation to hide the window")
    bus.press("toggle-window")
    poll(lambda: main_window(x, v), what="the portal's activation to show the window again")


def x_keyboard_does_not_toggle(x, v):
    x.xdotool("key", "--clearmodifiers", "ctrl+q")
    time.sleep(1.0)
    check(main_window(x, v) is not None, "Ctrl+Q on the X keyboard hid the window: an X grab is still active")


def hanging_portals(log):
    """A portal that takes the calls and answers none: the window is there and its menu opens
    while the viewer waits, then the X grabs hold the hotkeys."""
    cases = [
        ("a portal whose desktop never answers", dict(answer=False, systemd=True)),
        ("a portal that answers no call, and a systemd that does not answer either",
         dict(frontend="silent", systemd="hang")),
    ]
    for what, faults in cases:
        with DesktopBus(**faults) as bus, XSession() as x:
            with Viewer(x, config=config_for(log.port), env=wayland_env(bus)) as v:
                poll(lambda: main_window(x, v), what=f"the main window with {what}")
                poll(bus.taken_calls, what=f"{what} to take a call")
                open_camera_menu(x, v)
                x.xdotool("key", "Escape")
                # Both happened while the viewer still waited for the portal.
                check(not path_lines(v), f"with {what}, the viewer gave up before its menu opened: {path_lines(v)}")
                poll(lambda: lines(v, GIVEN_UP), timeout=GIVE_UP_WAIT, what=f"the X grabs to take over from {what}")
                x_grab_toggles(x, v)
                check(len(path_lines(v)) == 2 and REBIND in path_lines(v)[0] and
                      "did not answer within 10 s" in path_lines(v)[0],
                      f"with {what}: {path_lines(v)}")


def sessions_closed_by_the_desktop(log):
    """Closed once: bound again, and the desktop's activations work. Closed twice within the
    minute: the X grabs."""
    closed = "Global shortcuts: the desktop closed the session"
    for closes in (1, 2):
        with DesktopBus(close_after_bind=closes) as bus, XSession() as x:
            with Viewer(x, config=config_for(log.port), env=wayland_env(bus)) as v:
                poll(lambda: main_window(x, v), what="the main window")
                if closes == 1:
                    poll(lambda: lines(v, REBIND), what="the viewer to bind again after the close")
                    poll(lambda: bus.bound() is not None and len(bus.sessions) == 2,
                         what="the second session to be bound")
                    portal_toggles(bus, x, v)
                    check(path_lines(v) == [closed + REBIND], f"closed once: {path_lines(v)}")
                else:
                    poll(lambda: lines(v, GIVEN_UP), what="the X grabs to take over after the second close")
                    x_grab_toggles(x, v)
                    check(path_lines(v) == [closed + REBIND, closed + GIVEN_UP], f"closed twice: {path_lines(v)}")
                    check(not bus.open_sessions(), "a session is open after the second close")


def answers_on_other_paths(log):
    with DesktopBus(frontend="elsewhere") as bus, XSession() as x:
        with Viewer(x, config=config_for(log.port), env=wayland_env(bus)) as v:
            poll(lambda: main_window(x, v), what="the main window")
            poll(lambda: bus.bound() is not None, what="the shortcuts to be bound by a portal answering elsewhere")
            check(bus.answered_elsewhere(), f"requests answered on: {bus.answered_on}")
            check(len(bus.sessions) == 1, f"{len(bus.sessions)} sessions: the first answers were missed")
            portal_toggles(bus, x, v)
            check(not path_lines(v), f"lines with a portal answering elsewhere: {path_lines(v)}")


def portal_away_and_back(log):
    """Back soon: bound on the new portal. Away for longer: the X grabs stand in, and go once
    the portal is back and has bound the hotkeys."""
    for stays_away in (False, True):
        with DesktopBus() as bus, XSession() as x:
            with Viewer(x, config=config_for(log.port), env=wayland_env(bus)) as v:
                poll(lambda: main_window(x, v), what="the main window")
                poll(lambda: bus.bound() is not None, what="the shortcuts to be bound")
                bus.go_away()
                poll(lambda: lines(v, GONE), what="the line that the portal went away")
                if stays_away:
                    poll(lambda: lines(v, STAYED_AWAY), timeout=GIVE_UP_WAIT, what="the X grabs to stand in")
                    x_grab_toggles(x, v)
                bus.come_back()
                poll(lambda: bus.bound() is not None, what="the shortcuts to be bound on the portal come back")
                portal_toggles(bus, x, v)
                if stays_away:
                    x_keyboard_does_not_toggle(x, v)
                    check(path_lines(v) == [GONE, STAYED_AWAY, THERE], f"away for long: {path_lines(v)}")
                else:
                    # On a slow machine the new portal may come after the wait, with the X grabs
                    # between; they have gone again all the same.
                    check(path_lines(v) in ([GONE], [GONE, STAYED_AWAY, THERE]), f"back soon: {path_lines(v)}")
                    x_keyboard_does_not_toggle(x, v)


def test():
    with DemoServer(cameras=3) as server, RequestLog(server.port) as log:
        hanging_portals(log)
        sessions_closed_by_the_desktop(log)
        answers_on_other_paths(log)
        portal_away_and_back(log)


if __name__ == "__main__":
    main(test)
