"""End-to-end harness for the Windows program: ovisto.exe under Wine, on the test's own X
session (Xvfb + openbox + trayer from tests/e2e/harness.py), against nginx.

Every test makes its own Wine prefix in a folder of its own, so tests share no registry, no
wineserver and no settings file, and can run beside each other:

    with XSession(tray=True) as x, WineSession(x) as wine:
        v = wine.viewer(config={...})       # ovisto.exe with help.txt in C:\\Ovisto, ovisto.cfg beside it
        wid = v.window_id()                 # Wine's X window of the main window
        wine.probe("controls", hwnd)        # what X cannot show: Win32 ids, texts, focus

Wine's own processes (wineserver, services, explorer) outlive the programs started in the
prefix and inherit their standard handles, so nothing started in the prefix writes into a
pipe of ours: outputs go to files, read once the program has ended. The prefix is ended with
`wineserver -k` for that prefix alone.
"""

import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.append(os.path.join(HERE, "..", "e2e"))  # after this folder: its names come first

import harness  # noqa: E402
from harness import CheckFailed, XSession, check, poll, stop_process, window_geometry  # noqa: E402,F401

OVISTO_EXE = os.environ.get("OVISTO_EXE", "")
MINGW_CXX = "x86_64-w64-mingw32-g++-posix"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
# A Russian-language system: the ANSI code page is windows-1251, as on the machines the viewer
# is made for; the locale need not exist on the host for Wine to take its code page.
WINE_LOCALE = "ru_RU.UTF-8"


class WineError(CheckFailed):
    pass


class WineSession:
    """A fresh 64-bit Wine prefix in the test's own folder, on the X session `x`, with the
    viewer's folder C:\\Ovisto (or `folder`) holding ovisto.exe and help.txt: OVISTO_EXE's, or
    `exe`'s, or none with exe=False (a test that installs it)."""

    def __init__(self, x, folder=r"C:\Ovisto", exe=None, locale=WINE_LOCALE):
        self.x = x
        self.exe_source = OVISTO_EXE if exe is None else exe
        self.folder_win = folder
        self.locale = locale
        self.root = tempfile.mkdtemp(prefix="ovisto-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = None
        self.viewers = []
        self.background = []
        self._texts = {}
        self._server = None
        self._probe_exe = None
        self._probe_build = None
        self._probe_error = ""
        self._runs = 0

    # -- lifetime -------------------------------------------------------------------------

    def __enter__(self):
        try:
            self._boot()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _boot(self):
        self.env = dict(self.x.env, WINEPREFIX=self.prefix, WINEARCH="win64", WINEDEBUG="-all",
                        # no installer for Mono or Gecko pops up (nothing here needs them), no menu entries made
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", LANG=self.locale, LC_ALL=self.locale)
        for k in ("LANGUAGE", "LC_CTYPE", "LC_MESSAGES"):
            self.env.pop(k, None)
        self._build_probe()
        r = self.run("wineboot", "-i", timeout=240)
        check(r.returncode == 0 and os.path.isdir(os.path.join(self.prefix, "drive_c", "windows", "system32")),
              f"wineboot failed ({r.returncode}): {r.stderr[-2000:]}")
        # The server stays until `wineserver -k`, so each later start does not boot it again;
        # it detaches itself, the Popen is only to reap it.
        self._server = subprocess.Popen(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A crash would otherwise open winedbg's dialog and hang the test until its time-out.
        self.reg_add(r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0")
        if self.exe_source is not False:
            self.install_viewer(self.folder_win)

    def install_viewer(self, folder_win):
        """ovisto.exe (and help.txt from beside it) copied into `folder_win` of the prefix."""
        check(self.exe_source and os.path.exists(self.exe_source),
              f"OVISTO_EXE is not set to the built ovisto.exe ({self.exe_source!r})")
        folder = self.unix_path(folder_win)
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(self.exe_source, os.path.join(folder, "ovisto.exe"))
        help_txt = os.path.join(os.path.dirname(self.exe_source), "help.txt")
        if os.path.exists(help_txt):
            shutil.copy2(help_txt, os.path.join(folder, "help.txt"))
        return folder

    def close(self):
        for v in self.viewers:
            v.close()
        for p in self.background:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.env is not None and os.path.isdir(self.prefix):
            # Ends every process of this prefix and its server, and nothing of any other.
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            try:
                subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            except subprocess.TimeoutExpired:
                pass
        if self._probe_build is not None:
            self._probe_build.kill()
            self._probe_build.wait()
        if self._server is not None:
            try:
                self._server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # -- running programs in the prefix ---------------------------------------------------

    def run(self, *argv, timeout=120, check_rc=False):
        """`wine argv...` to its end; stdout and stderr through files (see the module's doc)."""
        self._runs += 1
        out = os.path.join(self.root, f"run{self._runs}.out")
        err = os.path.join(self.root, f"run{self._runs}.err")
        with open(out, "wb") as o, open(err, "wb") as e:
            p = subprocess.Popen(["wine"] + [str(a) for a in argv], env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=o, stderr=e, cwd=self.root)
            try:
                rc = p.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                raise WineError(f"wine {argv} did not end within {timeout} s")
        with open(out, "rb") as o, open(err, "rb") as e:
            result = subprocess.CompletedProcess(argv, rc, o.read().decode("utf-8", "replace"),
                                                 e.read().decode("utf-8", "replace"))
        if check_rc and rc != 0:
            raise WineError(f"wine {argv} failed with {rc}: {result.stdout[-1000:]} {result.stderr[-1000:]}")
        return result

    def _build_probe(self):
        """wprobe.exe built from its source beside this file (about 2 s, while Wine boots)."""
        exe = os.path.join(self.root, "wprobe.exe")
        self._probe_build = subprocess.Popen(
            [MINGW_CXX, "-municode", "-static", "-O1", "-o", exe, os.path.join(HERE, "wprobe.cpp"), "-lcomctl32",
             "-lcrypt32", "-lgdi32"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._probe_exe = exe

    def _probe_path(self):
        if self._probe_build is not None:
            out = self._probe_build.communicate(timeout=240)[0]
            rc = self._probe_build.returncode
            self._probe_build = None
            if rc != 0:
                self._probe_exe = None
                self._probe_error = out.decode(errors="replace")[-2000:]
        if self._probe_exe is None:
            raise WineError(f"building wprobe.exe failed: {self._probe_error}")
        return self._probe_exe

    def probe(self, *args, timeout=60):
        """wprobe.exe's answer: a list of JSON objects, one per line."""
        r = self.run(self._probe_path(), *args, timeout=timeout)
        lines = [line for line in r.stdout.splitlines() if line.startswith("{")]
        return [json.loads(line) for line in lines]

    def text_image(self, text, font="default"):
        """`text` drawn by Wine in this prefix as a status line is drawn: in a fresh DC's own
        font ("default") or in DEFAULT_GUI_FONT ("gui")."""
        if (text, font) not in self._texts:
            self._runs += 1
            source = os.path.join(self.root, f"text{self._runs}.txt")
            target = os.path.join(self.root, f"text{self._runs}.rgb")
            with open(source, "w", encoding="utf-8") as f:
                f.write(text + "\n")
            size = self.probe("text", source, target, *(["gui"] if font == "gui" else []))
            check(size and size[0]["width"] > 0, f"the probe drew no text for {text!r}")
            with open(target, "rb") as f:
                self._texts[(text, font)] = harness.Image(size[0]["width"], size[0]["height"], f.read())
        return self._texts[(text, font)]

    def start_probe(self, *args):
        """wprobe.exe started in the background (its output in a file); for `menu`."""
        self._runs += 1
        out = os.path.join(self.root, f"run{self._runs}.out")
        with open(out, "wb") as o:
            p = subprocess.Popen(["wine", self._probe_path()] + [str(a) for a in args], env=self.env,
                                 stdin=subprocess.DEVNULL, stdout=o, stderr=subprocess.DEVNULL, cwd=self.root)
        p.out_path = out
        self.background.append(p)
        return p

    def visible_menus(self):
        """The popup menus shown at this moment (Win32 class "#32768")."""
        return [w for w in self.windows() if w["class"] == "#32768" and w["visible"]]

    def reference_menu(self, items, where=(40, 40)):
        """Pixels of a popup menu of `items` (wprobe's item notation) as Wine draws it, for the
        comparison with a menu the viewer shows; the menu is closed again before the return."""
        check(not self.visible_menus(), "a menu is open already")
        self._runs += 1
        listing = os.path.join(self.root, f"menu{self._runs}.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("".join(item + "\n" for item in items))
        p = self.start_probe("menu", where[0], where[1], listing)
        try:
            menu = poll(lambda: self.visible_menus(), timeout=60, interval=0.3, what="the reference menu")[0]
            img = self.x.screenshot(menu["xwindow"])
            self.x.xdotool("key", "Escape")
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
            return img
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()

    # -- registry --------------------------------------------------------------------------

    def reg_add(self, key, name, kind, data):
        self.run("reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f", check_rc=True)

    def reg_query(self, key, name):
        """(type, data) of a registry value, or None when it does not exist."""
        r = self.run("reg", "query", key, "/v", name)
        if r.returncode != 0:
            return None
        for line in r.stdout.splitlines():
            m = re.match(r"\s+(\S+)\s+(REG_\w+)\s*(.*)$", line)
            if m and m.group(1).lower() == name.lower():
                return m.group(2), m.group(3).rstrip("\r")
        return None

    # -- paths -----------------------------------------------------------------------------

    def unix_path(self, win_path):
        """C:\\a\\b → <prefix>/drive_c/a/b (drive C only)."""
        m = re.match(r"^[cC]:\\?(.*)$", win_path)
        check(m is not None, f"not a path on drive C: {win_path!r}")
        rest = m.group(1).replace("\\", "/")
        return os.path.join(self.prefix, "drive_c", rest)

    def appdata(self):
        """The user's %APPDATA% folder in the prefix."""
        found = [p for p in glob.glob(os.path.join(self.prefix, "drive_c", "users", "*", "AppData", "Roaming"))
                 if os.sep + "Public" + os.sep not in p]
        check(found, "no AppData\\Roaming in the prefix")
        return found[0]

    # -- the viewer ------------------------------------------------------------------------

    def viewer(self, config=None, config_bytes=None, folder_win=None, start=True):
        v = WineViewer(self, folder_win or self.folder_win, config=config, config_bytes=config_bytes)
        self.viewers.append(v)
        if start:
            v.start()
        return v

    def windows(self):
        """Every top-level window of the prefix, as the Win32 side sees it."""
        return self.probe("windows")


def format_config(config):
    """The settings file's bytes for a dict: `key value` lines, ISO 8859-1, CR LF."""
    out = b""
    for k, v in config.items():
        if isinstance(v, bool):
            v = "on" if v else "off"
        out += f"{k} {v}\r\n".encode("latin-1")
    return out


def parse_config(data):
    """The settings file's lines as a dict (the last of a key wins, as the viewer reads)."""
    result = {}
    for line in data.decode("latin-1").split("\r\n"):
        if " " in line:
            k, v = line.split(" ", 1)
            result[k] = v
    return result


class WineViewer:
    """One start of ovisto.exe in the session's prefix; its settings file beside it."""

    def __init__(self, wine, folder_win, config=None, config_bytes=None):
        self.wine = wine
        self.x = wine.x
        self.folder_win = folder_win.rstrip("\\")
        self.folder = wine.unix_path(self.folder_win)
        self.exe_win = self.folder_win + "\\ovisto.exe"
        self.exe = os.path.join(self.folder, "ovisto.exe")
        self.cfg_path = os.path.join(self.folder, "ovisto.cfg")
        if config_bytes is None and config is not None:
            config_bytes = format_config(config)
        if config_bytes is not None:
            with open(self.cfg_path, "wb") as f:
                f.write(config_bytes)
        self.proc = None
        self.out_path = None
        self._wid = None
        self._main = None
        self._starts = 0

    def start(self):
        check(os.path.exists(self.exe), f"no ovisto.exe in {self.folder}")
        self._starts += 1
        self._wid = None
        self._main = None
        self.out_path = os.path.join(self.wine.root, f"viewer{id(self)}-{self._starts}.out")
        harness._viewers.append(self)
        with open(self.out_path, "wb") as out:
            # Started as Explorer would: by its Windows path, from its own folder.
            self.proc = subprocess.Popen(["wine", self.exe_win], cwd=self.folder, env=self.wine.env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        return self

    def stdout(self):
        try:
            with open(self.out_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except (OSError, TypeError):
            return ""

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"ovisto.exe did not exit within {timeout} s")

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        self.last_output = self.stdout()

    # -- the settings file -----------------------------------------------------------------

    def config_bytes(self):
        with open(self.cfg_path, "rb") as f:
            return f.read()

    def config(self):
        return parse_config(self.config_bytes())

    # -- windows ---------------------------------------------------------------------------

    def x_windows(self, name=None):
        """Mapped X windows Wine made for this program (WM_CLASS "ovisto.exe"), optionally
        only those whose title is exactly `name`."""
        out = self.x.run("xdotool", "search", "--onlyvisible", "--classname", r"^ovisto\.exe$")
        found = []
        for wid in out.split():
            if name is not None:
                title = self.x.run("xprop", "-id", wid, "_NET_WM_NAME", "WM_NAME")
                if f'= "{name}"' not in title:
                    continue
            found.append(wid)
        return found

    def window_id(self, timeout=60):
        """Wine's X window of the main window (title "Ovisto"), once it is mapped."""
        if self._wid is None or self._wid not in self.x_windows("Ovisto"):
            def find():
                check(self.running(), f"ovisto.exe ended early with {self.proc.returncode}: {self.stdout()[-2000:]}")
                ids = self.x_windows("Ovisto")
                return ids[0] if len(ids) == 1 else None
            self._wid = poll(find, timeout=timeout, what="the Ovisto window")
        return self._wid

    def geometry(self):
        return window_geometry(self.x, self.window_id())

    def main_window(self, fresh=True):
        """The main window as Win32 sees it (class and title "Ovisto"): hwnd, rect, client
        (screen x, y of the client area, its width and height), visible, exstyle, ...;
        with fresh=False the last answer, while the window has not been moved."""
        if not fresh and self._main is not None:
            return self._main

        def find():
            check(self.running(), f"ovisto.exe ended early with {self.proc.returncode}: {self.stdout()[-2000:]}")
            for w in self.wine.windows():
                if w["class"] == "Ovisto" and w["title"] == "Ovisto" and self._owns(w["xwindow"]):
                    return w
            return None
        self._main = poll(find, timeout=60, interval=0.5, what="the main window on the Win32 side")
        return self._main

    def _owns(self, xwindow):
        # Wine's process ids are its own; the X window's _NET_WM_PID is the Unix process's.
        out = self.x.run("xprop", "-id", str(xwindow), "_NET_WM_PID")
        m = re.search(r"= (\d+)", out)
        return m is not None and int(m.group(1)) == self.proc.pid

    def dialogs(self):
        """Visible dialog windows (class "#32770") owned by the main window."""
        main = self.main_window()
        return [w for w in self.wine.windows()
                if w["class"] == "#32770" and w["visible"] and w["owner"] == main["hwnd"]]

    def client_origin(self):
        """Where the client area starts inside the window's X window (the sizing frame)."""
        main = self.main_window(fresh=False)
        gx, gy, _, _ = window_geometry(self.x, main["xwindow"])
        return main["client"][0] - gx, main["client"][1] - gy

    def client_size(self):
        main = self.main_window(fresh=False)
        return main["client"][2], main["client"][3]

    def client_pixel(self, cx, cy, img=None, origin=None):
        ox, oy = origin or self.client_origin()
        img = img or self.screenshot()
        return img.pixel(ox + cx, oy + cy)

    def pointer_to(self, cx, cy):
        """The pointer onto client point (cx, cy)."""
        main = self.main_window(fresh=False)
        self.x.xdotool("mousemove", main["client"][0] + cx, main["client"][1] + cy)

    def status_among(self, texts, img=None):
        """Which of `texts` the status line shows (the longest that matches, as a text also
        matches where it is the start of a longer one), or None."""
        img = img or self.screenshot()
        found = [t for t in texts if self.shows_status(t, img)]
        return max(found, key=len) if found else None

    def shows_status(self, text, img=None):
        """Whether the status line over the picture begins with `text`: the pixels at (10, 20)
        of the client area are those Wine draws for it (see status_among), in either font
        (status_font tells which)."""
        img = img or self.screenshot()
        return self.status_font(text, img) is not None

    def status_font(self, text, img=None):
        """The font in which the status line shows `text`: "default" (the paint context's own,
        as the window's painting should leave it), "gui" (DEFAULT_GUI_FONT) or None."""
        img = img or self.screenshot()
        for font in ("default", "gui"):
            if self._text_at_status(self.wine.text_image(text, font), img):
                return font
        return None

    def _text_at_status(self, want, img):
        """The text's pixels at (10, 20) of the client area, as far as the client area shows
        them (a long status line runs past the right edge and is clipped there)."""
        ox, oy = self.client_origin()
        cw, ch = self.client_size()
        width = min(want.width, cw - 10)
        if width <= 0 or 20 + want.height > ch:
            return False
        for row in range(want.height):
            start = ((oy + 20 + row) * img.width + ox + 10) * 3
            begin = row * want.width * 3
            if img.rgb[start:start + width * 3] != want.rgb[begin:begin + width * 3]:
                return False
        return True

    def opacity(self):
        """_NET_WM_WINDOW_OPACITY of the main window's X window, or None when it has none."""
        out = self.x.run("xprop", "-id", str(self.window_id()), "_NET_WM_WINDOW_OPACITY")
        m = re.search(r"= (\d+)", out)
        return int(m.group(1)) if m else None

    def open_camera_menu(self):
        """A right click on the picture; the menu's window (Win32 side) once it is shown."""
        check(not self.wine.visible_menus(), "a menu is open already")
        cw, ch = self.client_size()
        self.pointer_to(cw // 2, ch // 2)
        self.x.xdotool("click", "3")
        return poll(lambda: self.wine.visible_menus(), what="the camera menu")[0]

    def choose_from_camera_menu(self, keys):
        """The camera menu opened and `keys` pressed in it (xdotool key names)."""
        self.open_camera_menu()
        self.x.xdotool("key", *keys)

    def open_settings(self, cameras):
        """"Настройки" from the camera menu (the item after the cameras and a separator); the
        dialog once it is shown and active."""
        self.choose_from_camera_menu(["Down"] * (cameras + 1) + ["Return"])
        dialog = poll(lambda: (self.dialogs() or [None])[0], what="the settings dialog")
        harness.activate(self.x, dialog["xwindow"], what="the settings dialog to take the keyboard")
        return dialog

    def focus(self, dialog):
        """The control id holding the keyboard focus in the dialog's thread."""
        answer = self.wine.probe("focus", dialog["hwnd"])
        return answer[0].get("id") if answer else None

    def controls(self, dialog):
        return self.wine.probe("controls", dialog["hwnd"])

    # -- reading the screen ----------------------------------------------------------------

    def screenshot(self):
        """The window's pixels as the screen shows them (its X window, nothing over it)."""
        return self.x.screenshot(self.window_id())

    def centre_colour(self):
        img = self.screenshot()
        return img.pixel(img.width // 2, img.height * 2 // 3)


class Compositor:
    """xcompmgr on the test's X session, which makes Wine's layered windows translucent on the
    screen (without one only the _NET_WM_WINDOW_OPACITY property says so); stopped by its PID."""

    def __init__(self, x):
        self.x = x
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(["xcompmgr"], env=self.x.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll(lambda: self.proc.poll() is None and "_NET_WM_CM_S0" in self._owners(), what="xcompmgr compositing")
        return self

    def _owners(self):
        # The compositing manager holds the selection _NET_WM_CM_S0; xprop cannot read a
        # selection owner, xdotool neither, so ask Xlib.
        import ctypes
        xlib, display = harness.open_xlib(self.x)
        try:
            xlib.XInternAtom.restype = ctypes.c_ulong
            xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            xlib.XGetSelectionOwner.restype = ctypes.c_ulong
            xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            owner = xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, b"_NET_WM_CM_S0", 0))
            return "_NET_WM_CM_S0" if owner else ""
        finally:
            xlib.XCloseDisplay(display)

    def __exit__(self, *exc):
        stop_process(self.proc)
        return False


def tray_icons(x):
    """Wine's notification-area icons docked in trayer: (X window, x, y, width, height) in
    root coordinates. Wine's explorer.exe owns them, whichever program added them."""
    panel = x.run("xdotool", "search", "--classname", "^panel$").split()
    if not panel:
        return []
    tree = x.run("xwininfo", "-tree", "-id", panel[0])
    found = []
    for m in re.finditer(r'(0x[0-9a-f]+) .*?\("explorer\.exe" "explorer\.exe"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+'
                         r'\+(-?\d+)\+(-?\d+)', tree):
        wid = m.group(1)
        if "IsViewable" in x.run("xwininfo", "-id", wid):
            found.append((wid, int(m.group(4)), int(m.group(5)), int(m.group(2)), int(m.group(3))))
    return found


def click_tray_icon(x, icon, button):
    wid, ix, iy, w, h = icon
    x.xdotool("mousemove", ix + w // 2, iy + h // 2)
    x.xdotool("click", str(button))


def png_image(path):
    """A PNG file's pixels as an Image (RGB)."""
    size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    rgb = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return harness.Image(int(size[0]), int(size[1]), rgb)


def colour_is(rgb, want, tolerance=60):
    return all(abs(a - b) <= tolerance for a, b in zip(rgb, want))


# -- nginx -----------------------------------------------------------------------------------

def make_jpeg(path, colour, width=320, height=240):
    subprocess.run(["/usr/bin/convert", "-size", f"{width}x{height}", f"xc:{colour}", "-quality", "92", path],
                   check=True)


class Nginx:
    """nginx in the foreground with a configuration of the test's own, serving the folder
    `www` (plain HTTP, or HTTPS with `cert`, `key`), its access log read by the test; stopped
    by its PID. The port is chosen free just before the start and chosen again should another
    process take it first."""

    def __init__(self, folder, www, cert=None, key=None, port=None):
        self.folder, self.www, self.cert, self.key = folder, www, cert, key
        self.port = port
        self.proc = None
        self.access_log = os.path.join(folder, "access.log")
        os.makedirs(folder, exist_ok=True)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _write_conf(self):
        user = "user root;" if os.geteuid() == 0 else ""
        listen = f"listen 127.0.0.1:{self.port}" + (" ssl" if self.cert else "") + ";"
        tls = f"ssl_certificate {self.cert}; ssl_certificate_key {self.key};" if self.cert else ""
        conf = os.path.join(self.folder, "nginx.conf")
        f = self.folder
        with open(conf, "w") as out:
            out.write(f"""{user}
worker_processes 1;
daemon off;
pid {f}/nginx.pid;
error_log {f}/error.log info;
events {{ worker_connections 64; }}
http {{
    log_format plain '$request_uri $status';
    access_log {self.access_log} plain;
    client_body_temp_path {f}/body; proxy_temp_path {f}/proxy;
    fastcgi_temp_path {f}/fastcgi; uwsgi_temp_path {f}/uwsgi; scgi_temp_path {f}/scgi;
    types {{ image/jpeg jpg; text/html html; }}
    keepalive_timeout 60;
    server {{
        {listen}
        {tls}
        root {self.www};
        index index.html;
    }}
}}
""")
        return conf

    def start(self):
        fixed = self.port is not None
        for _attempt in range(5):
            if not fixed:
                self.port = harness.free_port()
            conf = self._write_conf()
            self.proc = subprocess.Popen(["/usr/sbin/nginx", "-p", self.folder, "-c", conf],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            try:
                poll(self._listening, timeout=30, what="nginx to listen")
                return self
            except CheckFailed:
                stop_process(self.proc)
                if fixed:
                    raise
        raise CheckFailed(f"nginx did not start: {self.error_log()}")

    def _listening(self):
        check(self.proc.poll() is None, f"nginx exited: {self.error_log()}")
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def requests(self):
        """Request targets in the access log, in order."""
        try:
            with open(self.access_log) as f:
                return [line.rsplit(" ", 1)[0] for line in f.read().splitlines() if line.strip()]
        except OSError:
            return []

    def frames(self, path):
        return [t for t in self.requests() if t.startswith(path)]

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        stop_process(self.proc, signal.SIGQUIT)


# -- certificates ----------------------------------------------------------------------------
# Wine's certificate policy matches the server's name against DNS names only (an IP address
# in subjectAltName never matches), so the test servers are "localhost", which resolves to
# 127.0.0.1 here.

def _openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def _ec_request(folder, name, subject):
    key, request = os.path.join(folder, f"{name}.key"), os.path.join(folder, f"{name}.csr")
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", subject,
             "-keyout", key, "-out", request)
    return key, request


def make_ca(folder, name="ca"):
    """A test CA: (certificate PEM, key, certificate DER for a Windows store)."""
    cert, key, der = (os.path.join(folder, f"{name}{ext}") for ext in (".pem", ".key", ".der"))
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30",
             "-subj", f"/CN=Ovisto Test {name}", "-keyout", key, "-out", cert)
    _openssl("x509", "-in", cert, "-outform", "der", "-out", der)
    return cert, key, der


def make_server_cert(folder, name, ca=None, host="localhost"):
    """A certificate for `host` with a key of its own: signed by `ca` (from make_ca), or by
    itself. (certificate, key)."""
    ext = os.path.join(folder, f"{name}.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{host}\nbasicConstraints=CA:FALSE\n")
    key, request = _ec_request(folder, name, f"/CN={host}")
    cert = os.path.join(folder, f"{name}.pem")
    if ca is None:
        _openssl("x509", "-req", "-days", "30", "-in", request, "-signkey", key, "-extfile", ext, "-out", cert)
    else:
        _openssl("x509", "-req", "-days", "30", "-in", request, "-CA", ca[0], "-CAkey", ca[1], "-CAcreateserial",
                 "-extfile", ext, "-out", cert)
    return cert, key


def key_pin(cert):
    """"sha256//" and the base64 SHA-256 of the certificate's public key (SubjectPublicKeyInfo)."""
    import base64
    import hashlib
    pub = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                         capture_output=True).stdout
    return "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()


CAMERA_PAGE = ('<html><head><meta charset="windows-1251"><title>Камеры</title></head><body>\r\n'
               '{anchors}</body></html>\r\n')


def camera_site(www, cameras):
    """A folder that looks like the recorder's pages to the viewer: index.html (the camera
    list, windows-1251, one anchor per camera, whatever the query) and one JPEG per camera,
    requested as its link plus "&size=…". `cameras` is [(name, file stem, colour), ...]."""
    os.makedirs(www, exist_ok=True)
    anchors = ""
    for name, stem, colour in cameras:
        make_jpeg(os.path.join(www, f"{stem}.jpg"), colour)
        anchors += f'<a href="/{stem}.jpg?camera={stem}">{name}</a><br>\r\n'
    with open(os.path.join(www, "index.html"), "wb") as f:
        f.write(CAMERA_PAGE.format(anchors=anchors).encode("cp1251"))
    return www


def main(test):
    harness.main(test)
