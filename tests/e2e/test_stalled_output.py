"""Standard output a pipe that fills and is never read (a pager left on its first screen, a
paused terminal) while every frame is broken and writes a line: the viewer goes on fetching
and painting, and the window manager's close ends it at once with exit code 0 and the file
written. The lines the reader had no room for are lost."""

import fcntl
import os
import struct
import subprocess
import termios

from harness import DemoServer, Viewer, XSession, check, main, poll

FRAME = 4
F_SETPIPE_SZ = 1031  # fcntl.F_SETPIPE_SZ, which Python 3.11 does not name
STRIP_TOP = (0x4E, 0x78, 0xA3)  # the title strip's first row


def pipe_bytes(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def strip_shown(x, wid, column):
    return x.screenshot(wid).pixel(FRAME + column, FRAME) == STRIP_TOP


def test():
    with XSession() as x, DemoServer(cameras=1, extra_args=["--fault=garbage"]) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 100, "x": 150, "y": 120,
                  "width": 330, "height": 250}
        with Viewer(x, config=config, start=False) as v:
            reader, writer = os.pipe()
            check(fcntl.fcntl(writer, F_SETPIPE_SZ, 4096) == 4096, "the pipe is not 4 KiB")
            v.proc = subprocess.Popen([v.bin], cwd=v.dir, env=v.env, stdout=writer,
                                      stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            os.close(writer)
            try:
                wid = v.window_id()
                poll(lambda: v.geometry() == (150, 120, 330, 250), what="the stored rectangle")
                # Each broken frame writes a line of some 50 bytes; once the pipe holds nearly
                # 4 KiB, no further line fits.
                poll(lambda: pipe_bytes(reader) > 4096 - 128, timeout=120,
                     what="standard output's pipe full")
                frames = server.frames()
                poll(lambda: server.frames() >= frames + 100, timeout=120,
                     what="frames fetched with the pipe full")

                # Painting goes on: the strip comes on hover and goes again below it.
                x.xdotool("mousemove", 150 + FRAME + 120, 120 + FRAME + 8)
                poll(lambda: strip_shown(x, wid, 120), what="the title strip drawn on hover")
                x.xdotool("mousemove", 150 + FRAME + 120, 120 + FRAME + 150)
                poll(lambda: not strip_shown(x, wid, 120), what="the title strip gone again")

                x.run("wmctrl", "-i", "-c", wid)
                code = v.wait_exit(timeout=30)
                check(code == 0, f"exit code {code}")
                cfg = v.config()
                check(cfg.get("x") == "150" and cfg.get("port") == str(server.port),
                      f"the file was not written: {cfg}")
                waiting = len(os.read(reader, 1 << 16))
                check(waiting > 0, "nothing reached standard output")
            finally:
                os.close(reader)


main(test)
