"""A copy of the viewer in a folder whose name is not UTF-8 (windows-1251 "Видео камеры", as
such folders are on the systems this viewer is made for): its configuration file beside it is
read and written, "Справка" opens its help.txt, and the autostart entry the settings dialog
writes is valid desktop-entry text that starts exactly that executable again."""

import os
import re
import shutil
import subprocess
import tempfile
import urllib.parse

from harness import OVISTO_BIN, DemoServer, XSession, activate, check, choose_from_camera_menu, main, poll

FOLDER = "Видео камеры".encode("cp1251")


def exec_arguments(entry):
    """The Exec value split as a launcher does: the value's escapes, then bare or quoted
    arguments (\\" \\` \\$ \\\\ inside quotes)."""
    value = re.search(r"^Exec=(.*)$", entry, re.M).group(1)
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            i += 1
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(value[i], value[i])
        else:
            unescaped += value[i]
        i += 1
    args, i = [], 0
    while i < len(unescaped):
        if unescaped[i] == " ":
            i += 1
            continue
        arg = ""
        if unescaped[i] == '"':
            i += 1
            while unescaped[i] != '"':
                if unescaped[i] == "\\":
                    i += 1
                    check(unescaped[i] in '"`$\\', f"\\{unescaped[i]} inside a quoted argument")
                else:
                    check(unescaped[i] not in "`$", f"unescaped {unescaped[i]} inside quotes")
                arg += unescaped[i]
                i += 1
            i += 1
        else:
            while i < len(unescaped) and unescaped[i] != " ":
                check(unescaped[i] not in "\"'\\><~|&;$*?#()`", f"reserved {unescaped[i]!r} outside quotes")
                arg += unescaped[i]
                i += 1
        args.append(arg)
    return args


def windows_of(x, pid, name="^Ovisto$"):
    return x.run("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", name).split()


def test():
    top = tempfile.mkdtemp(prefix="ovisto-names-")
    try:
        folder = os.path.join(os.fsencode(top), FOLDER)
        os.mkdir(folder)
        binary = os.path.join(folder, b"ovisto")
        shutil.copy2(OVISTO_BIN, binary)
        shutil.copy2(os.path.join(os.path.dirname(OVISTO_BIN), "help.txt"), os.path.join(folder, b"help.txt"))
        cfg = os.path.join(folder, b"ovisto.cfg")
        opener = os.path.join(top, "opener")
        os.mkdir(opener)
        record = os.path.join(top, "opened.txt")
        with open(os.path.join(opener, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
        os.chmod(os.path.join(opener, "xdg-open"), 0o755)

        with XSession() as x, DemoServer(cameras=1) as server:
            with open(cfg, "wb") as f:
                f.write(f"host 127.0.0.1\r\nport {server.port}\r\nfreq 5\r\nalwaystop off\r\n".encode())
            env = dict(x.env, PATH=opener + os.pathsep + os.environ["PATH"])
            p = subprocess.Popen([binary], cwd="/", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wid = poll(lambda: windows_of(x, p.pid), what="the viewer's window")[0]
                poll(lambda: server.frames() >= 3, what="frames from the port in the file beside it")

                # Справка: the one camera, Настройки, Справка.
                choose_from_camera_menu(x, wid, 3)
                poll(lambda: os.path.exists(record) and open(record).read().strip(), what="xdg-open to be called")
                opened = open(record).read().split()[0]
                check(opened.startswith("file://"), f"help opened as {opened!r}")
                check(urllib.parse.unquote_to_bytes(opened[len("file://"):]) == os.path.join(folder, b"help.txt"),
                      f"help opened as {opened!r}")

                # Настройки: the autostart box is the eighth tab stop from the host field.
                choose_from_camera_menu(x, wid, 2)
                # The dialog's caption is a single space.
                dialog = poll(lambda: [w for w in windows_of(x, p.pid, ".*")
                                       if 'WM_NAME(UTF8_STRING) = " "' in x.run("xprop", "-id", w, "_NET_WM_NAME")],
                              what="the dialog")[0]
                activate(x, dialog, what="the dialog to take the keyboard focus")
                for _ in range(7):
                    x.xdotool("key", "--clearmodifiers", "Tab")
                x.xdotool("key", "--clearmodifiers", "space")
                x.xdotool("key", "--clearmodifiers", "Return")
                entry_path = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "Ovisto.desktop")
                poll(lambda: os.path.exists(entry_path), what="the autostart entry")

                x.run("wmctrl", "-i", "-c", wid)
                check(p.wait(timeout=30) == 0, "exit code")
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            with open(cfg, "rb") as f:
                written = f.read()
            check(written.count(b"\r\n") == 21 and f"port {server.port}\r\n".encode() in written,
                  f"the file beside the executable was not written: {written!r}")

            # The entry is UTF-8 text, and what its Exec starts is that very executable.
            with open(entry_path, "rb") as f:
                entry = f.read().decode("utf-8")
            args = exec_arguments(entry)
            started = subprocess.Popen(args, cwd="/", env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                again = poll(lambda: windows_of(x, started.pid), what="the viewer started by the autostart entry")[0]
                check(os.readlink(f"/proc/{started.pid}/exe".encode()) == binary,
                      f"the entry started {os.readlink(f'/proc/{started.pid}/exe'.encode())!r}, Exec={args!r}")
                x.run("wmctrl", "-i", "-c", again)
                check(started.wait(timeout=30) == 0, "exit code of the viewer the entry started")
            finally:
                if started.poll() is None:
                    started.kill()
                    started.wait()
    finally:
        shutil.rmtree(top, ignore_errors=True)


main(test)
