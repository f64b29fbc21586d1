"""A camera that ignores the size asked for: nginx serves one fixed 3840x2160 JPEG for every
frame request. The viewer decodes it at the scale that still covers its window and shows the
right picture, its four quadrants in place (two colours, crossed, so a flip or a mirror
shows), in the default window and again after the window was made larger."""

import os
import shutil
import subprocess
import tempfile

from harness import Viewer, XSession, check, free_port, main, poll

FRAME = 4  # our sizing frame around the client area
RED, BLUE = (0xE0, 0x00, 0x00), (0x00, 0x00, 0xE0)

PAGE = '<html><body><a href="/camera.jpg?camera=1">Camera</a></body></html>'

NGINX_CONF = """
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
daemon off;
events {{ worker_connections 64; }}
http {{
    access_log {root}/access.log;
    client_body_temp_path {root}/tmp;
    proxy_temp_path {root}/tmp;
    fastcgi_temp_path {root}/tmp;
    uwsgi_temp_path {root}/tmp;
    scgi_temp_path {root}/tmp;
    types {{ image/jpeg jpg; text/html html; }}
    server {{
        listen 127.0.0.1:{port};
        root {root}/www;
        index index.html;
    }}
}}
"""


def make_frame(path):
    """Top left and bottom right red, the other two quadrants blue."""
    subprocess.run(["/usr/bin/convert", "-size", "1920x1080", "xc:#e00000", "xc:#0000e0", "+append",
                    "(", "-size", "1920x1080", "xc:#0000e0", "xc:#e00000", "+append", ")", "-append",
                    "-quality", "92", path], check=True)


def near(pixel, want, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, want))


def quadrants_shown(x, wid, width, height):
    """True when the client area of width x height shows the four quadrants, sampled away
    from the edges between them (the stretch smooths a few pixels there)."""
    image = x.screenshot(wid)
    for fx, fy, want in ((0.2, 0.3, RED), (0.8, 0.3, BLUE), (0.2, 0.8, BLUE), (0.8, 0.8, RED),
                         (0.45, 0.45, RED), (0.55, 0.45, BLUE), (0.45, 0.55, BLUE), (0.55, 0.55, RED),
                         (0.02, 0.98, BLUE), (0.98, 0.98, RED), (0.98, 0.1, BLUE)):
        px, py = FRAME + int(fx * width), FRAME + int(fy * height)
        if not near(image.pixel(px, py), want):
            return False
    return True


def test():
    root = tempfile.mkdtemp(prefix="ovisto-nginx-")
    try:
        # nginx's workers run as an unprivileged user when the test runs as root.
        os.chmod(root, 0o755)
        os.makedirs(os.path.join(root, "www"))
        os.makedirs(os.path.join(root, "tmp"))
        with open(os.path.join(root, "www", "index.html"), "w") as f:
            f.write(PAGE)
        make_frame(os.path.join(root, "www", "camera.jpg"))
        port = free_port()
        conf = os.path.join(root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(root=root, port=port))
        nginx = subprocess.Popen(["/usr/sbin/nginx", "-p", root, "-c", conf, "-e", os.path.join(root, "error.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            def frame_requests():
                try:
                    with open(os.path.join(root, "access.log")) as f:
                        return [line for line in f if "GET /camera.jpg?camera=1&size=" in line]
                except OSError:
                    return []

            config = {"host": "127.0.0.1", "port": port, "freq": 10, "width": 330, "height": 250,
                      "x": 40, "y": 40}
            with XSession() as x, Viewer(x, config=config) as v:
                wid = v.window_id()
                poll(lambda: frame_requests(), what="a frame request to nginx")
                check("&size=320x240 " in frame_requests()[0], f"request {frame_requests()[0]!r}")
                poll(lambda: quadrants_shown(x, wid, 322, 242), what="the 3840x2160 picture in the default window")

                # Larger: the next frames are decoded at a larger scale and still show right.
                x.xdotool("windowsize", wid, 648, 488)
                poll(lambda: v.geometry()[2:] == (648, 488), what="the window resized")
                seen = len(frame_requests())
                poll(lambda: len(frame_requests()) > seen + 2, what="frames after the resize")
                poll(lambda: quadrants_shown(x, wid, 640, 480), what="the picture in the larger window")
                check("jpeg_" not in v.stdout(), f"decoder messages: {v.stdout()!r}")
        finally:
            nginx.terminate()
            nginx.wait(timeout=10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


main(test)
