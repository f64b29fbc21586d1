"""Writes the seed corpora of the fuzz targets: fuzz/seeds-<name>/ for settings, camera_page,
decode and request_target."""

import os
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(__file__)


def put(name, index, data):
    folder = os.path.join(root, f"seeds-{name}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"seed{index:02d}"), "wb") as f:
        f.write(data)


settings = [
    b"host localhost\r\nport 9786\r\nusername chief\r\npassword \r\nfreq 2\r\nproxyIE off\r\n",
    b"host\t  two words  \r\nport 12abc\nhotkey -1\r\nalwaystop on \t\r\n\x1aport 1\r\n",
    b"\xef\xbb\xbfhost x\r\nport 99999999999\r\nfreq -5\r\ndebug 1\r\nfreq 7",
    b"password sealed:AAAA\r\nproxypass plain\r\nhost caf\xe9\r\n" + b"x" * 1500 + b"\r\ncamera 3\r\n",
]
for i, s in enumerate(settings):
    put("settings", i, s)

pages = [
    '<html><a href="/camera?id=0">Вход</a><a href="/camera?id=1">Yard</a></html>'.encode("cp1251"),
    b'<a href="">empty</a><a href="x" target="_blank">t</a><A HREF="y">no</A>',
    b'<a href="http://other.example/c?id=1&amp;x=2">full</a><a href="broken',
    b'<a href="a">one</a><a href="b">last without end',
]
for i, p in enumerate(pages):
    put("camera_page", i, p)

targets = [b"/camera?id=1", b"/c?id=1 HTTP/1.1\r\nX: y", "/камера?ид=1".encode(), b"/%41%zz#frag?a=b&c"]
for i, t in enumerate(targets):
    put("request_target", i, t)

convert = "/usr/bin/convert"
jpegs = [
    ["-size", "32x24", "gradient:red-blue"],
    ["-size", "17x9", "plasma:", "-colorspace", "Gray"],
    ["-size", "40x30", "gradient:", "-interlace", "Plane"],
    ["-size", "16x16", "xc:green", "-colorspace", "CMYK"],
]
for i, args in enumerate(jpegs):
    out = os.path.join(root, f"seeds-decode", f"seed{i:02d}.jpg")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    if os.path.exists(convert):
        subprocess.run([convert] + args + ["-quality", "70", out], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
put("decode", 90, b"<html><body>500 Internal Server Error</body></html>")
