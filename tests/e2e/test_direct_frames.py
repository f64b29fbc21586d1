"""Frames put straight into the window (shared memory and the viewer's own X connection)
against frames painted by the window (OVISTO_PAINT_FRAMES): the same pixels, one to one and
stretched; the title strip over frames streaming at freq 100 is never drawn over by one; a
window shrunk while frames stream keeps its sizing frame; on a display reached over TCP, where
no memory can be shared, frames are painted."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import DemoServer, Viewer, XSession, check, free_port, main, poll

FRAME = 4  # our sizing frame around the client area
FACE = (0xD4, 0xD0, 0xC8)  # its colour between the outlines
STRIP_TOP = (0x4E, 0x78, 0xA3)  # the strip's first row
PAGE = '<html><body><a href="/frame.jpg?camera=1">Camera</a></body></html>'


class StaticServer:
    """Python's http.server on a folder holding the camera page and one fixed frame (the size
    asked for is ignored); stopped by its PID."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ovisto-frames-")
        with open(os.path.join(self.root, "index.html"), "w") as f:
            f.write(PAGE)
        self.port = free_port()
        self.proc = None

    def frame(self, width, height):
        subprocess.run(["/usr/bin/convert", "-seed", "3", "-size", f"{width}x{height}", "plasma:fractal",
                        "-quality", "90", "-sampling-factor", "2x2", os.path.join(self.root, "frame.jpg")],
                       check=True)

    def __enter__(self):
        self.proc = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(self.port),
                                      "--directory", self.root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def listening():
            import socket
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0

        poll(listening, what="http.server to listen")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def shared_frames(v):
    """True when the viewer holds frame memory shared with the X server."""
    with open(f"/proc/{v.proc.pid}/maps") as f:
        return "ovisto-frame" in f.read()


def client_area(x, wid, width, height, frame=FRAME):
    image = x.screenshot(wid)
    return b"".join(image.rgb[((frame + row) * image.width + frame) * 3:((frame + row) * image.width + frame + width) * 3]
                    for row in range(height))


def same_pixels_either_way(x):
    with StaticServer() as server:
        server.frame(640, 480)
        # The client area's own size (copied), the default window with maxSize (the 320x240
        # picture decoded at 1/2, stretched over 322x242), and the default window at a device
        # pixel ratio of 2 (its sizing frame 8 pixels, the picture shrunk over 314x234).
        for window, client, max_size, ratio in (((648, 488), (640, 480), False, 1), ((330, 250), (322, 242), True, 1),
                                                ((330, 250), (314, 234), False, 2)):
            shown = {}
            for direct in (True, False):
                config = {"host": "127.0.0.1", "port": server.port, "freq": 10, "maxSize": max_size,
                          "width": window[0], "height": window[1], "x": 30, "y": 30}
                env = {"QT_SCALE_FACTOR": str(ratio)} if ratio != 1 else {}
                if not direct:
                    env["OVISTO_PAINT_FRAMES"] = "1"
                with Viewer(x, config=config, env=env) as v:
                    wid = v.window_id()
                    poll(lambda: v.geometry()[2:] == window, what="the window at its size")
                    black = bytes(client[0] * client[1] * 3)
                    frame = FRAME * ratio
                    poll(lambda: client_area(x, wid, *client, frame) != black, what="a frame shown")
                    time.sleep(0.5)  # a few more frames, the same picture
                    check(shared_frames(v) == direct, f"shared frame memory {shared_frames(v)}, direct {direct}")
                    shown[direct] = client_area(x, wid, *client, frame)
                    edge = x.screenshot(wid).pixel(frame - 1, frame + client[1] // 2)
                    check(edge == FACE, f"{client} at ratio {ratio}: the sizing frame's inner edge is {edge}")
            differ = sum(1 for a, b in zip(shown[True], shown[False]) if a != b)
            check(differ == 0, f"{client} at ratio {ratio}: {differ} bytes differ between frames put directly and painted")


def strip_stays_over_frames(x):
    with DemoServer(cameras=1) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 100, "width": 330, "height": 250,
                  "x": 60, "y": 60}
        with Viewer(x, config=config) as v:
            wid = v.window_id()
            poll(lambda: server.frames() > 20, what="frames streaming")
            poll(lambda: shared_frames(v), what="frames going straight to the screen")
            x.xdotool("mousemove", 60 + 100, 60 + FRAME + 5)
            poll(lambda: x.screenshot(wid).pixel(FRAME + 50, FRAME) == STRIP_TOP, what="the title strip")
            for _ in range(15):
                seen = server.frames()
                poll(lambda: server.frames() > seen + 3, what="more frames")
                check(x.screenshot(wid).pixel(FRAME + 50, FRAME) == STRIP_TOP, "a frame was drawn over the strip")
            x.xdotool("mousemove", 60 + 100, 60 + 150)
            poll(lambda: x.screenshot(wid).pixel(FRAME + 50, FRAME) != STRIP_TOP, what="frames where the strip was")


def sizing_frame_kept_on_shrink(x):
    with DemoServer(cameras=1) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 100, "width": 648, "height": 488,
                  "x": 20, "y": 20}
        with Viewer(x, config=config) as v:
            wid = v.window_id()
            poll(lambda: server.frames() > 20, what="frames streaming")
            for width, height in ((560, 400), (330, 250), (200, 150)):
                x.xdotool("windowsize", wid, width, height)
                poll(lambda: v.geometry()[2:] == (width, height), what=f"the window at {width}x{height}")
                seen = server.frames()
                poll(lambda: server.frames() > seen + 5, what="frames after the resize")
                image = x.screenshot(wid)
                for px, py in ((2, height // 2), (width - 3, height // 2), (width // 2, 2), (width // 2, height - 3)):
                    check(image.pixel(px, py) == FACE,
                          f"{width}x{height}: sizing frame at {px},{py} is {image.pixel(px, py)}")


def painted_over_tcp():
    with XSession(window_manager=False, tcp=True) as x, DemoServer(cameras=1) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 10, "width": 330, "height": 250,
                  "x": 10, "y": 10}
        with Viewer(x, config=config) as v:
            wid = v.window_id()
            poll(lambda: server.frames() > 3, what="frames")
            first = client_area(x, wid, 322, 242)
            # The demo camera's clock moves: a later frame is another picture.
            poll(lambda: client_area(x, wid, 322, 242) != first, what="the next frames shown")
            check(not shared_frames(v), "frame memory shared with a server over TCP")


def test():
    with XSession() as x:
        same_pixels_either_way(x)
        strip_stays_over_frames(x)
        sizing_frame_kept_on_shrink(x)
    painted_over_tcp()


main(test)
