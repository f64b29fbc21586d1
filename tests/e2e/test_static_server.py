"""Against a plain static web server (Python's http.server, which knows nothing of cameras):
the camera-list request carries the percent-encoded credentials, the page's anchors become
the cameras, and each camera's link is requested with "&size=" and the label that fits the
window, the pictures shown in turn as the cameras switch by themselves."""

import os
import re
import subprocess
import sys
import tempfile
import shutil
import threading
import urllib.request

from harness import Viewer, XSession, check, main, poll

PAGE = ('<html><head><meta charset="windows-1251"></head><body>'
        '<a href="/red.jpg?camera=1">Красная</a><br>'
        '<a href="/blue.jpg?camera=2">Синяя</a></body></html>')


PROBE = "/index.html?probe"


def test():
    root = tempfile.mkdtemp(prefix="ovisto-static-")
    try:
        with open(os.path.join(root, "index.html"), "wb") as f:
            f.write(PAGE.encode("cp1251"))
        for name, colour in (("red", "#e00000"), ("blue", "#0000e0")):
            subprocess.run(["/usr/bin/convert", "-size", "320x240", f"xc:{colour}", "-quality", "90",
                            os.path.join(root, f"{name}.jpg")], check=True)
        # Port 0: the server takes a free one itself and names it, so no other test can take
        # it first.
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                                  cwd=root, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        log = []

        def collect():
            for line in server.stderr:
                m = re.search(r'"GET (\S+) HTTP', line)
                if m:
                    log.append(m.group(1))
        threading.Thread(target=collect, daemon=True).start()
        try:
            banner = server.stdout.readline()
            m = re.search(r" port (\d+)", banner)
            check(m is not None, f"the static server did not name its port: {banner!r}")
            port = int(m.group(1))
            # The server writes its log line when it answers, and the log is read on another
            # thread: the probe's own line is awaited, so that it cannot land among the
            # viewer's requests after the log was cleared.
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            poll(lambda: opener.open(f"http://127.0.0.1:{port}{PROBE}", timeout=5).status == 200,
                 what="the static server")
            poll(lambda: PROBE in log, what="the probe in the server's log")
            log.clear()
            config = {"host": "127.0.0.1", "port": port, "username": "chief", "password": "p w&=",
                      "freq": 5, "switching_time": 1500, "width": 330, "height": 250, "x": 50, "y": 50}
            with XSession() as x, Viewer(x, config=config) as v:
                wid = v.window_id()
                poll(lambda: any(t.startswith("/red.jpg") for t in log) and
                     any(t.startswith("/blue.jpg") for t in log), what="both cameras requested")
                # A probe that timed out and was retried may still be logged late.
                requests = [t for t in log if t != PROBE]
                check(requests[0] == "/?username=chief&password=p%20w%26%3D",
                      f"camera list request {requests[0]!r}")
                frames = [t for t in requests if t.startswith(("/red", "/blue"))]
                for t in frames:
                    check(t in ("/red.jpg?camera=1&size=320x240", "/blue.jpg?camera=2&size=320x240"),
                          f"frame request {t!r}")

                def colour_seen(want):
                    img = x.screenshot(wid)
                    r, g, b = img.pixel(img.width // 2, img.height // 2)
                    return (r > 180 and b < 60) if want == "red" else (b > 180 and r < 60)
                poll(lambda: colour_seen("red"), what="the red camera on screen")
                poll(lambda: colour_seen("blue"), what="the blue camera on screen")
        finally:
            server.terminate()
            server.wait(timeout=10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


main(test)
