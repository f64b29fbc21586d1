"""Failed saves of the settings file are told, on the real binary run as an ordinary user (as
root when the test is not, so that permissions bind). With a notification area: a portable
copy in a read-only folder with a read-only ovisto.cfg is told at start in the tray, again on
every Apply, and at exit only in the log; the file and the folder stay as they were. Without
one: the same in the user's own folder (the executable's taking no file) is told in a message
box that leaves the viewer's window usable."""

import os
import re
import shutil
import signal
import subprocess
import tempfile

import harness
from harness import DemoServer, Viewer, XSession, activate, check, main, poll, window_geometry

ORDINARY = 65534  # nobody, when the test runs as root
WAIT = 90


def saver_owns(path, mode):
    if os.geteuid() == 0:
        os.chown(path, ORDINARY, ORDINARY)
    os.chmod(path, mode)


def windows_of(x, pid, name):
    return x.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", name).split()


def main_window(x, v):
    ids = windows_of(x, v.proc.pid, "^Ovisto$")
    return ids[0] if ids else None


def tray_message(x, v):
    """The tray's message, a window of the viewer's own beside the notification area: neither
    the main window nor the icon inside the area."""
    main = main_window(x, v)
    for wid in windows_of(x, v.proc.pid, ".*"):
        if wid != main:
            wx, wy, ww, wh = window_geometry(x, wid)
            if ww > 100 and wy + wh > harness.SCREEN_H // 2:
                return wid
    return None


def dialog_window(x, v):
    """The settings dialog (its caption is a single space), or None."""
    for wid in windows_of(x, v.proc.pid, "^ $"):
        return wid
    return None


def start_as_saver(v, home):
    """Starts the viewer of `v` as the saver, with a home, configuration and runtime folder of
    the saver's own under `home`."""
    for sub in ("", "config", "run"):
        folder = os.path.join(home, sub)
        os.makedirs(folder, exist_ok=True)
        saver_owns(folder, 0o700)
    v.env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                  "XDG_RUNTIME_DIR": os.path.join(home, "run"), "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    as_saver = {"user": ORDINARY, "group": ORDINARY, "extra_groups": []} if os.geteuid() == 0 else {}
    harness._viewers.append(v)
    v._out = open(v.out_path, "wb")
    v.proc = subprocess.Popen([v.bin], cwd=v.dir, env=v.env, stdout=v._out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, **as_saver)


def log_lines(v, pattern):
    return [line for line in v.stdout().splitlines() if re.search(pattern, line)]


def wait_for_lines(v, pattern, count, what):
    poll(lambda: len(log_lines(v, pattern)) >= count, timeout=WAIT, what=what)


def folder_state(folder):
    return {name: (os.lstat(os.path.join(folder, name)).st_mode,
                   open(os.path.join(folder, name), "rb").read() if name == "ovisto.cfg" else None)
            for name in os.listdir(folder) if name != "stdout.txt"}


def apply_in_the_dialog(x, v):
    """Opens the dialog with the settings button of the title strip and applies it with Enter."""
    wid = poll(lambda: main_window(x, v), timeout=WAIT, what="the main window")
    gx, gy, gw, _ = window_geometry(x, wid)
    x.xdotool("mousemove", gx + gw - 4 - 23, gy + 4 + 8)
    x.xdotool("click", "1")
    dialog = poll(lambda: dialog_window(x, v), timeout=WAIT, what="the settings dialog")
    x.xdotool("mousemove", 5, 5)
    activate(x, dialog, what="the dialog to take the keyboard focus")
    x.xdotool("key", "--clearmodifiers", "Return")
    poll(lambda: dialog_window(x, v) is None, timeout=WAIT, what="Enter to apply and close the dialog")


def read_only_copy_told_in_the_tray(scratch):
    with XSession(tray=True) as x, DemoServer(cameras=1) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 2, "alwaystop": False}
        with Viewer(x, config=config, start=False) as v:
            saver_owns(v.cfg_path, 0o444)
            saver_owns(v.dir, 0o555)
            before = folder_state(v.dir)
            start_as_saver(v, os.path.join(scratch, "tray-home"))
            told = rf"{re.escape(v.cfg_path)}: Permission denied \(told in the tray\)$"

            wait_for_lines(v, "^Settings cannot be saved: " + told, 1, "the start's line about the file")
            poll(lambda: tray_message(x, v), timeout=WAIT, what="the tray's message beside the icon")
            poll(lambda: server.frames() >= 2, timeout=WAIT, what="frames: the viewer runs on")
            for apply in (1, 2):
                apply_in_the_dialog(x, v)
                wait_for_lines(v, "^Settings not saved: " + told, apply, f"Apply {apply} to be told")
            check(len(log_lines(v, "^Settings cannot be saved: ")) == 1, "the start's failure told again")

            x.run("wmctrl", "-i", "-c", main_window(x, v))
            check(v.wait_exit(timeout=WAIT) == 0, "exit code")
            check(log_lines(v, "^Settings not saved at exit: " + re.escape(v.cfg_path) + ": Permission denied$"),
                  "no line about the failed save at exit")
            check(not log_lines(v, "told in a message box"), "told in a box beside a notification area")
            check(folder_state(v.dir) == before, "the file or its folder changed")
            os.chmod(v.dir, 0o755)  # so that it can be removed


def users_folder_told_in_a_box(scratch):
    with XSession() as x, DemoServer(cameras=1) as server:
        with Viewer(x, start=False) as v:
            home = os.path.join(scratch, "box-home")
            own = os.path.join(home, "config", "ovisto")
            os.makedirs(own)
            cfg = os.path.join(own, "ovisto.cfg")
            with open(cfg, "wb") as f:
                f.write(f"host 127.0.0.1\r\nport {server.port}\r\nalwaystop off\r\n".encode())
            saver_owns(cfg, 0o444)
            saver_owns(own, 0o500)
            saver_owns(v.dir, 0o555)  # no file beside the executable, and none can be made there
            before = folder_state(own)
            start_as_saver(v, home)
            told = rf"{re.escape(cfg)}: Permission denied \(told in a message box\)$"

            wait_for_lines(v, "^Settings cannot be saved: " + told, 1, "the start's line about the file")
            box = poll(lambda: windows_of(x, v.proc.pid, "^Ovisto: "), timeout=WAIT,
                       what="the message box to be mapped")[0]
            check("IsViewable" in x.run("xwininfo", "-id", box), "the box is not mapped")
            # It blocks nothing: the hide button still hides the viewer's window.
            wid = poll(lambda: main_window(x, v), timeout=WAIT, what="the main window")
            gx, gy, gw, _ = window_geometry(x, wid)
            x.xdotool("mousemove", gx + gw - 4 - 8, gy + 4 + 8)
            x.xdotool("click", "1")
            poll(lambda: main_window(x, v) is None, timeout=WAIT, what="the hide button with the box open")
            check(windows_of(x, v.proc.pid, "^Ovisto: "), "the box went with the window")

            v.proc.send_signal(signal.SIGTERM)
            check(v.wait_exit(timeout=WAIT) == 0, "exit code")
            check(log_lines(v, "^Settings not saved at exit: " + re.escape(cfg) + ": Permission denied$"),
                  "no line about the failed save at exit")
            check(folder_state(own) == before, "the file or its folder changed")
            os.chmod(v.dir, 0o755)
            os.chmod(own, 0o700)


def test():
    scratch = tempfile.mkdtemp(prefix="ovisto-failed-save-")
    os.chmod(scratch, 0o755)  # the saver reaches its home through it
    try:
        read_only_copy_told_in_the_tray(scratch)
        users_folder_told_in_a_box(scratch)
    finally:
        for dirpath, dirnames, _ in os.walk(scratch):
            for d in dirnames:
                os.chmod(os.path.join(dirpath, d), 0o755)
        shutil.rmtree(scratch, ignore_errors=True)


main(test)
