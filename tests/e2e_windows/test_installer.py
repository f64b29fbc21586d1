"""The NSIS installer under Wine (its path in OVISTO_WINDOWS_INSTALLER; the test is skipped
without it): a silent install puts ovisto.exe and help.txt in C:\\Program Files\\Ovisto, a
Start-menu shortcut to it and the Uninstall entry; the installed viewer, run as a user who may
not write Program Files (the folder made immutable on the host, where it can be), keeps its
settings in %APPDATA%\\Ovisto and shows frames from nginx, and its dialog writes the autostart
value; a silent uninstall takes the program, the shortcut, the Uninstall entry and the
autostart value away and leaves the settings."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile

from wine_harness import (RUN_KEY, Nginx, WineSession, XSession, camera_site, check, colour_is, main, poll)

INSTALLER = os.environ.get("OVISTO_WINDOWS_INSTALLER", "")
INSTALL_DIR = r"C:\Program Files\Ovisto"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovisto"
RED = (0xE0, 0, 0)


def shortcuts(wine):
    """Start-menu shortcuts named Ovisto, for all users or the current one."""
    drive = os.path.join(wine.prefix, "drive_c")
    return glob.glob(os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "**",
                                  "Ovisto.lnk"), recursive=True) + \
        glob.glob(os.path.join(wine.appdata(), "Microsoft", "Windows", "Start Menu", "Programs", "**", "Ovisto.lnk"),
                  recursive=True)


def links_to_viewer(lnk):
    """Whether the shortcut's target is the installed ovisto.exe (the path stands in the link
    as ANSI or UTF-16 text)."""
    with open(lnk, "rb") as f:
        data = f.read().lower()
    target = (INSTALL_DIR + r"\ovisto.exe").lower()
    return target.encode("latin-1") in data or target.encode("utf-16-le") in data


def immutable(path, on):
    """chattr ±i: a folder nobody may write, root included; False where the host cannot."""
    r = subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True)
    return r.returncode == 0


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-setup-")
    try:
        www = camera_site(os.path.join(folder, "www"), [("Красная", "red", "#e00000")])
        with Nginx(os.path.join(folder, "nginx"), www) as nginx, XSession(tray=True) as x, \
                WineSession(x, folder=INSTALL_DIR, exe=False) as wine:
            r = wine.run(INSTALLER, "/S", timeout=300)
            check(r.returncode == 0, f"the silent install ended with {r.returncode}: {r.stderr[-1000:]}")
            installed = wine.unix_path(INSTALL_DIR)
            for name in ("ovisto.exe", "help.txt"):
                check(os.path.isfile(os.path.join(installed, name)), f"no {name} in {INSTALL_DIR}")
            links = shortcuts(wine)
            check(len(links) == 1 and links_to_viewer(links[0]), f"Start-menu shortcuts {links}")
            check(wine.reg_query(UNINSTALL_KEY, "DisplayName") == ("REG_SZ", "Ovisto"), "no Uninstall entry")

            # The installed viewer, for a user who may not write Program Files.
            locked = immutable(installed, True)
            try:
                settings = os.path.join(wine.appdata(), "Ovisto") if locked else installed
                if not locked:
                    print("chattr +i is not available here: the settings stay beside the program")
                os.makedirs(settings, exist_ok=True)
                cfg = os.path.join(settings, "ovisto.cfg")
                with open(cfg, "wb") as f:
                    f.write(f"host 127.0.0.1\r\nport {nginx.port}\r\nfreq 5\r\n".encode("latin-1"))
                v = wine.viewer(folder_win=INSTALL_DIR)
                v.cfg_path = cfg
                v.window_id()
                cw, ch = v.client_size()
                poll(lambda: colour_is(v.client_pixel(cw // 2, ch * 2 // 3), RED), timeout=90,
                     what="frames in the installed viewer, with the settings from %APPDATA%\\Ovisto")
                dialog = v.open_settings(cameras=1)
                for _ in range(20):
                    if v.focus(dialog) == 1013:
                        break
                    x.xdotool("key", "--clearmodifiers", "Tab")
                check(v.focus(dialog) == 1013, "Tab never reached the autostart box")
                x.xdotool("key", "--clearmodifiers", "space", "Return")
                poll(lambda: not v.dialogs(), what="the dialog to apply and close")
                run = poll(lambda: wine.reg_query(RUN_KEY, "Ovisto"), what="the autostart value")
                check(run == ("REG_SZ", f'"{INSTALL_DIR}\\ovisto.exe"'), f"autostart value {run}")
                v.choose_from_camera_menu(["Up", "Return"])
                check(v.wait_exit() == 0, "Выход did not end the installed viewer with 0")
                with open(cfg, "rb") as f:
                    saved = f.read()
                check(b"freq 5\r\n" in saved and saved.startswith(b"host 127.0.0.1\r\n"),
                      f"the settings file after the exit: {saved!r}")
                if locked:
                    check(not os.path.exists(os.path.join(installed, "ovisto.cfg")),
                          "a settings file appeared in Program Files")
            finally:
                if locked:
                    immutable(installed, False)

            # A silent uninstall (it goes on from a copy of itself in %TEMP%).
            r = wine.run(INSTALL_DIR + r"\uninstall.exe", "/S", timeout=300)
            check(r.returncode == 0, f"the silent uninstall ended with {r.returncode}")
            poll(lambda: not os.path.exists(os.path.join(installed, "ovisto.exe")), timeout=120,
                 what="the uninstaller to take ovisto.exe away")
            poll(lambda: not os.path.exists(os.path.join(installed, "uninstall.exe")), timeout=120,
                 what="the uninstaller to take itself away")
            check(not shortcuts(wine), "the Start-menu shortcut is left")
            check(wine.reg_query(UNINSTALL_KEY, "DisplayName") is None, "the Uninstall entry is left")
            check(wine.reg_query(RUN_KEY, "Ovisto") is None, "the autostart value is left")
            check(os.path.isfile(cfg), "the uninstaller removed the settings file")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if not INSTALLER or not os.path.isfile(INSTALLER):
        print(f"skipped: OVISTO_WINDOWS_INSTALLER does not name the installer ({INSTALLER!r})")
        sys.exit(0)
    main(test)
