"""A hand-written configuration file comes back, after a window-manager close, as the 21
lines in order with CR LF, every value converted, the window's rectangle stored and no
secret in the clear; the process ends with exit code 0. Diagnostic lines that nobody reads
(standard output a pipe whose reader has gone) change nothing."""

import os
import subprocess

from harness import DemoServer, Viewer, XSession, check, main, poll

KEYS = ["host", "port", "username", "password", "freq", "proxyIE", "proxy", "proxyuser", "proxypass",
        "alpha", "maxSize", "camera", "x", "y", "width", "height", "hotkey", "hotkey_switching",
        "alwaystop", "timeout", "switching_time"]


def test():
    with XSession() as x, DemoServer(cameras=3) as server:
        raw = (
            "debug 1\r\n"
            "host\t  127.0.0.1  \r\n"
            f"port {server.port}\r\n"
            "Host ignored.example\r\n"
            "password s3cret-pass\r\n"
            "proxypass prox-secret\n"      # a lone LF ends a line too
            "freq 3fps\r\n"
            "camera 2\r\n"
            "x 150\r\ny 120\r\nwidth 360\r\nheight 280\r\n"
            "hotkey 66129\r\n"             # 0x10251: the low 16 bits are Ctrl+Q
            "alwaystop ON\r\n"
            "switching_time -5\r\n"
            "timeout 99999999999"           # clamped; the last line has no line end
        ).encode("latin-1")
        with Viewer(x, config_bytes=raw) as v:
            wid = v.window_id()
            # Read once the window is in place: the window manager may still move it after it
            # first appears, and the file must hold where it ended up.
            poll(lambda: v.geometry() == (150, 120, 360, 280), what="the stored rectangle")
            gx, gy, gw, gh = v.geometry()
            x.run("wmctrl", "-i", "-c", wid)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code}")

            data = v.config_bytes()
            lines = data.split(b"\r\n")
            check(lines[-1] == b"" and len(lines) == 22, f"expected 21 CR LF lines, got {data!r}")
            check(b"\n" not in data.replace(b"\r\n", b""), "a line end other than CR LF")
            keys = [line.split(b" ", 1)[0].decode() for line in lines[:-1]]
            check(keys == KEYS, f"keys {keys}")
            cfg = v.config()
            expected = {
                "host": "127.0.0.1", "port": str(server.port), "username": "chief", "freq": "3",
                "proxyIE": "off", "alpha": "100", "maxSize": "off", "camera": "2",
                "x": str(gx), "y": str(gy), "width": str(gw), "height": str(gh),
                "hotkey": "593", "hotkey_switching": "594", "alwaystop": "off",
                "timeout": "2147483647", "switching_time": "-5",
            }
            for k, want in expected.items():
                check(cfg[k] == want, f"{k}: {cfg[k]!r}, expected {want!r}")
            check(b"s3cret-pass" not in data and b"prox-secret" not in data, "a secret is stored in the clear")
            check(cfg["password"] != "" and cfg["proxypass"] != "", "the secrets were lost")

    # Every frame is broken, so every frame writes a line; the reader of standard output is gone.
    with XSession() as x, DemoServer(cameras=1, extra_args=["--fault=garbage"]) as server:
        with Viewer(x, config={"host": "127.0.0.1", "port": server.port, "freq": 10}, start=False) as v:
            reader, writer = os.pipe()
            os.close(reader)
            v.proc = subprocess.Popen([v.bin], cwd=v.dir, env=v.env, stdout=writer,
                                      stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            os.close(writer)
            wid = v.window_id()
            poll(lambda: v.proc.poll() is not None or server.frames() >= 5, what="broken frames fetched")
            check(v.proc.poll() is None, f"the viewer ended with {v.proc.returncode} writing to a closed pipe")
            x.run("wmctrl", "-i", "-c", wid)
            code = v.wait_exit(timeout=30)
            check(code == 0, f"exit code {code} with a closed standard output")
            check(v.config().get("port") == str(server.port), "the file was not written")


main(test)
