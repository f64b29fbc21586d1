"""The settings dialog the connection worker asks for: it opens by itself when the server
cannot be reached; a reachable port typed in and Enter start a new cycle that shows frames,
a key captured in the hotkey field works at once, and the applied port and hotkey are in the
file after exit. Cancelled, the dialog gives back the global
hotkeys and leaves the worker waiting: nothing is tried again until a reconnect is asked
for."""

import re
import threading
import time

from harness import ClosedPort, DemoServer, Viewer, XSession, activate, check, keyboard_grabbed, main, poll


def dialog_window(x, v):
    """The viewer's visible dialog (its caption is a single space), or None."""
    for wid in visible_windows(x, v):
        if 'WM_NAME(UTF8_STRING) = " "' in x.xprop(wid, "_NET_WM_NAME"):
            return wid
    return None


def visible_windows(x, v):
    return x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", ".*").split()


def shown_main_window(x, v):
    """The viewer's visible main window, looked up afresh (showing it again may give it a new
    X window)."""
    ids = x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", "^Ovisto$").split()
    return ids[0] if ids else None


def lit_fraction(image):
    """Share of sampled pixels that are not black."""
    lit = total = 0
    for py in range(30, image.height - 10, 7):
        for px in range(10, image.width - 10, 7):
            total += 1
            if sum(image.pixel(px, py)) > 60:
                lit += 1
    return lit / max(total, 1)


class CountingListener:
    """Accepts and drops connections on a listening socket, counting them."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(0.2)
        self.count = 0
        self.stopped = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.count += 1
            conn.close()

    def close(self):
        self.stopped = True
        self.thread.join(timeout=5)
        self.sock.close()


def applied_port_reaches_the_server(x):
    with ClosedPort() as closed, DemoServer(cameras=2) as server:
        config = {"host": "127.0.0.1", "port": closed.port, "timeout": 3000, "freq": 5}
        with Viewer(x, config=config) as v:
            main_window = v.window_id()
            dialog = poll(lambda: dialog_window(x, v), what="the dialog after the failed cycle")

            # The focus starts in the host field; Tab goes to the port.
            activate(x, dialog, what="the dialog to take the keyboard focus")
            x.xdotool("key", "--clearmodifiers", "Tab")
            x.xdotool("key", "--clearmodifiers", "ctrl+a")
            x.xdotool("type", "--delay", "20", str(server.port))
            # On to the first hotkey field (nine more tab stops): Q alone is taken as Alt+Q.
            for _ in range(9):
                x.xdotool("key", "--clearmodifiers", "Tab")
            x.xdotool("key", "--clearmodifiers", "q")
            x.xdotool("key", "--clearmodifiers", "Return")
            poll(lambda: dialog_window(x, v) is None, what="the dialog to close on Enter")

            poll(lambda: lit_fraction(x.screenshot(main_window)) > 0.5, timeout=30,
                 what="frames from the demo server on the applied port")

            # The captured Alt+Q now hides the window.
            x.xdotool("key", "--clearmodifiers", "alt+q")
            poll(lambda: not v.is_mapped(), what="Alt+Q to hide the window")
            x.xdotool("key", "--clearmodifiers", "alt+q")
            shown = poll(lambda: shown_main_window(x, v), what="Alt+Q to show the window again")

            x.run("wmctrl", "-i", "-c", shown)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code}")
            cfg = v.config()
            check(cfg.get("port") == str(server.port),
                  f"port in the file: {cfg.get('port')!r}, expected {server.port}")
            check(cfg.get("host") == "127.0.0.1", f"host in the file: {cfg.get('host')!r}")
            check(cfg.get("hotkey") == str(0x0451), f"hotkey in the file: {cfg.get('hotkey')!r}")


def cancel_leaves_the_worker_waiting(x):
    with ClosedPort() as closed, Viewer(x, config={"host": "127.0.0.1", "port": closed.port,
                                                    "timeout": 3000}) as v:
        v.window_id()
        dialog = poll(lambda: dialog_window(x, v), what="the dialog after the failed cycle")
        activate(x, dialog, what="the dialog to take the keyboard focus")
        # Esc is ignored; the close box (the window manager's close) cancels.
        x.xdotool("key", "--clearmodifiers", "Escape")
        time.sleep(0.5)
        check(dialog_window(x, v) == dialog, "Esc closed the dialog")
        x.run("wmctrl", "-i", "-c", dialog)
        poll(lambda: dialog_window(x, v) is None, what="the dialog to close")

        # The stored hotkey (Ctrl+Q) works again: it hides and shows the window.
        x.xdotool("key", "--clearmodifiers", "ctrl+q")
        poll(lambda: not v.is_mapped(), what="Ctrl+Q to hide the window after Cancel")
        x.xdotool("key", "--clearmodifiers", "ctrl+q")
        shown = poll(lambda: shown_main_window(x, v), what="Ctrl+Q to show the window again")

        # A server on that port now. The failed cycle is retried in the background from 5 s
        # after it ended (connection_worker_test times that on a fake clock); how much of that
        # has passed by now depends on the machine, so what is checked here is that a reconnect
        # request brings a cycle of its own, with the dialog, whatever the retries did.
        listener = CountingListener(closed.listen())
        try:
            check(v.proc.poll() is None, "the viewer ended")

            # "Переподключиться" from the camera menu: separator, Настройки, Справка, separator,
            # Переподключиться, Выход.
            info = x.run("xwininfo", "-id", shown)
            gx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            gy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            x.xdotool("mousemove", gx + 150, gy + 120)
            x.xdotool("click", "3")
            # Keys reach the menu only once it holds the keyboard.
            poll(lambda: set(visible_windows(x, v)) - {shown} and keyboard_grabbed(x),
                 what="the camera menu to take the keyboard")
            for _ in range(3):
                x.xdotool("key", "Down")
            x.xdotool("key", "Return")
            before = listener.count
            poll(lambda: listener.count > before, what="a new cycle after the reconnect request")
            # That server answers nothing, so the cycle ends empty and the dialog is back.
            poll(lambda: dialog_window(x, v), what="the dialog after the second failed cycle")
        finally:
            listener.close()


def test():
    with XSession() as x:
        applied_port_reaches_the_server(x)
    with XSession() as x:
        cancel_leaves_the_worker_waiting(x)


main(test)
