"""cmake --install puts the viewer and help.txt together in a folder of their own, with a
bin/ovisto link, a desktop entry naming that executable, and the icon in the freedesktop
places; the installed viewer starts from the link and keeps its configuration beside the
real executable."""

import os
import shutil
import subprocess
import tempfile

from harness import OVISTO_BIN, DemoServer, XSession, check, main, poll


def test():
    build = os.path.dirname(OVISTO_BIN)
    prefix = tempfile.mkdtemp(prefix="ovisto-install-")
    try:
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        check(r.returncode == 0, f"cmake --install failed: {r.stderr}")
        app = os.path.join(prefix, "opt", "ovisto")
        for name in ("ovisto", "help.txt"):
            check(os.path.isfile(os.path.join(app, name)), f"{name} is not in {app}")
        link = os.path.join(prefix, "bin", "ovisto")
        check(os.path.islink(link) and os.path.realpath(link) == os.path.realpath(os.path.join(app, "ovisto")),
              "bin/ovisto does not lead to the installed executable")
        for size in (16, 32, 64):
            check(os.path.isfile(os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps",
                                              "ovisto.png")), f"no {size}px icon")
        with open(os.path.join(prefix, "share", "applications", "ovisto.desktop"), encoding="utf-8") as f:
            entry = f.read()
        check(f'Exec="{os.path.join(prefix, "opt", "ovisto", "ovisto")}"' in entry, f"Exec line: {entry}")
        check("Icon=ovisto" in entry and "Type=Application" in entry, f"desktop entry: {entry}")

        # Started through the link, it writes its configuration beside the real executable.
        with XSession() as x, DemoServer(cameras=2) as server:
            with open(os.path.join(app, "ovisto.cfg"), "wb") as f:
                f.write(f"host 127.0.0.1\r\nport {server.port}\r\n".encode())
            p = subprocess.Popen([link], env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wid = poll(lambda: x.run("xdotool", "search", "--onlyvisible", "--pid", str(p.pid),
                                         "--name", "^Ovisto$").split(), what="the installed viewer's window")
                poll(lambda: server.frames() > 0, what="frames for the installed viewer")
                x.run("wmctrl", "-i", "-c", wid[0])
                check(p.wait(timeout=30) == 0, "the installed viewer did not exit with 0")
            finally:
                if p.poll() is None:
                    p.kill()
            with open(os.path.join(app, "ovisto.cfg"), "rb") as f:
                check(f.read().count(b"\r\n") == 21, "the configuration beside the executable was not written")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


main(test)
