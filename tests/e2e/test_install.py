"""cmake --install puts the viewer and help.txt together in a folder of their own, with a
bin/ovisto link, the package's desktop entry under the same name (its Exec naming that
executable), and the icons in the freedesktop places. An entry of an earlier install under
the old name goes when it starts this same executable and stays when it starts another. The
installed viewer starts from the link and keeps its configuration beside the real
executable."""

import os
import shutil
import subprocess
import tempfile

from harness import OVISTO_BIN, DemoServer, XSession, check, main, poll

APP_ID = "io.github.ovisto.Ovisto"
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ICON_SIZES = (16, 24, 32, 64, 128, 256)


def install(build, prefix):
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    check(r.returncode == 0, f"cmake --install failed: {r.stderr}")


def test():
    build = os.path.dirname(OVISTO_BIN)
    prefix = tempfile.mkdtemp(prefix="ovisto-install-")
    try:
        app = os.path.join(prefix, "opt", "ovisto")
        own_exec = f'Exec="{os.path.join(app, "ovisto")}"'
        applications = os.path.join(prefix, "share", "applications")
        old_entry = os.path.join(applications, "ovisto.desktop")
        os.makedirs(applications)
        # An entry under the old name, installed before: what it starts, whether it stays.
        for exec_line, stays in ((f'Exec="{os.path.join(prefix, "elsewhere", "ovisto")}"', True), (own_exec, False)):
            with open(old_entry, "w", encoding="utf-8") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName=Ovisto\n{exec_line}\n")
            install(build, prefix)
            check(os.path.exists(old_entry) == stays,
                  f"the old entry with {exec_line} {'went' if stays else 'stayed'}")

        for name in ("ovisto", "help.txt"):
            check(os.path.isfile(os.path.join(app, name)), f"{name} is not in {app}")
        link = os.path.join(prefix, "bin", "ovisto")
        check(os.path.islink(link) and os.path.realpath(link) == os.path.realpath(os.path.join(app, "ovisto")),
              "bin/ovisto does not lead to the installed executable")
        icons = os.path.join(prefix, "share", "icons", "hicolor")
        for folder, name in [(f"{s}x{s}", "ovisto.png") for s in ICON_SIZES] + [("scalable", "ovisto.svg")]:
            check(os.path.isfile(os.path.join(icons, folder, "apps", name)), f"no {folder} icon")
        with open(os.path.join(applications, f"{APP_ID}.desktop"), encoding="utf-8") as f:
            entry = f.read()
        # The package's entry, line for line, but for the executable it names.
        with open(os.path.join(ROOT, "packaging", f"{APP_ID}.desktop"), encoding="utf-8") as f:
            packaged = f.read()
        check(entry == packaged.replace("\nExec=ovisto\n", f"\n{own_exec}\n") and entry != packaged,
              f"desktop entry: {entry}")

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
