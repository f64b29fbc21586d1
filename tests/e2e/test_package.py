"""The Debian package, made by CPack from the build: its files, its dependencies (those of
the binary, as dpkg-shlibdeps finds them), a stripped and hardened binary, and no lintian
error. Unpacked (dpkg-deb -x) and run under a real X server as an ordinary user (nobody)
with a home of its own: the settings are read from and written to $XDG_CONFIG_HOME/ovisto/,
nothing is written beside the executable, frames arrive and "Справка" opens
share/ovisto/help.txt."""

import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import urllib.parse
from xml.etree import ElementTree

from harness import OVISTO_BIN, DemoServer, XSession, check, choose_from_camera_menu, main, poll

APP_ID = "io.github.ovisto.Ovisto"
NOBODY = 65534
ICON_SIZES = (16, 24, 32, 64, 128, 256)

EXPECTED_FILES = {
    "usr/bin/ovisto",
    "usr/share/ovisto/help.txt",
    f"usr/share/applications/{APP_ID}.desktop",
    f"usr/share/metainfo/{APP_ID}.metainfo.xml",
    "usr/share/man/man1/ovisto.1.gz",
    "usr/share/doc/ovisto/copyright",
    "usr/share/doc/ovisto/changelog.gz",
} | {f"usr/share/icons/hicolor/{s}x{s}/apps/ovisto.png" for s in ICON_SIZES} | {
    "usr/share/icons/hicolor/scalable/apps/ovisto.svg"}
# What the manual page must mention: a word from each of its parts.
MANUAL_WORDS = (
    "ovisto.cfg", "XDG_CONFIG_HOME", "Ctrl+Q", "Ctrl+R", "switching_time", "help.txt",  # files, keys
    "«Сервер»", "«Автозагрузка»", "«Применить»",  # the settings dialog
    "«Справка»", "«Переподключиться»", "xdg-open", "17 pixels",  # the window and its menus
    "sealed:", "known_servers", "sha256//", "SSL_CERT_FILE", "SSL_CERT_DIR",  # secrets, HTTPS
    "http_proxy", "no_proxy", "SIGTERM", "SIGHUP",  # environment, signals
    "toggle-window", "auto-switching", f"app-{APP_ID}-",  # Wayland
    "«Нет новых кадров»", "«Сервер не доступен»", "«Нет сигнала с камеры»",  # the status line
    "after 5 s, then 10, 20, 40 and every 60 s", "within 10 s", "10 KiB in any 10 s", "60 s in all",
    "EXIT STATUS",
)


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, **kw)


def make_package(out):
    build = os.path.dirname(OVISTO_BIN)
    r = run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out)
    check(r.returncode == 0, f"cpack failed: {r.stdout}{r.stderr}")
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    arch = run("dpkg", "--print-architecture").stdout.strip()
    version = re.search(r"CPACK_PACKAGE_VERSION \"([^\"]+)\"",
                        open(os.path.join(build, "CPackConfig.cmake")).read()).group(1)
    check(debs == [f"ovisto_{version}_{arch}.deb"], f"package files made: {debs}")
    return os.path.join(out, debs[0])


def field(deb, name):
    return run("dpkg-deb", "-f", deb, name).stdout.strip()


def check_contents(deb, tree):
    listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
    files, modes = set(), {}
    for line in listing:
        parts = line.split()
        path = parts[-1].lstrip("./")
        check(parts[1] == "root/root", f"{path} belongs to {parts[1]}")
        if not parts[0].startswith("d"):
            files.add(path)
        modes[path] = parts[0]
    check(files == EXPECTED_FILES, f"files: extra {sorted(files - EXPECTED_FILES)}, "
                                   f"missing {sorted(EXPECTED_FILES - files)}")
    for path, mode in modes.items():
        want = "drwxr-xr-x" if mode.startswith("d") else "-rwxr-xr-x" if path == "usr/bin/ovisto" else "-rw-r--r--"
        check(mode == want, f"{path} has mode {mode}, expected {want}")
    for gz in ("usr/share/man/man1/ovisto.1.gz", "usr/share/doc/ovisto/changelog.gz"):
        with open(os.path.join(tree, gz), "rb") as f:
            header = f.read(10)
        # No name and no time stamp in the header, compressed at the highest level.
        check(header[3] & 0x08 == 0 and header[4:8] == b"\0\0\0\0" and header[8] == 2,
              f"{gz} header {header.hex()}")


def check_icons(tree):
    """Each PNG as large as its folder says, the scalable one an SVG on a square."""
    for size in ICON_SIZES:
        with open(os.path.join(tree, f"usr/share/icons/hicolor/{size}x{size}/apps/ovisto.png"), "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size),
              f"the {size}x{size} icon is {struct.unpack('>II', head[16:24])}")
    svg = ElementTree.parse(os.path.join(tree, "usr/share/icons/hicolor/scalable/apps/ovisto.svg")).getroot()
    box = svg.get("viewBox", "").split()
    check(svg.tag == "{http://www.w3.org/2000/svg}svg" and len(box) == 4 and box[2] == box[3],
          f"the scalable icon: {svg.tag} viewBox {box}")


def check_dependencies(deb, tree):
    """Depends names exactly the packages that hold the libraries the binary needs."""
    binary = os.path.join(tree, "usr/bin/ovisto")
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-d", binary).stdout)
    check(needed, "the binary needs no library?")
    # Where the dynamic loader finds each of them here, and the package that holds that file.
    # The dynamic loader itself (needed for __tls_get_addr, say) is listed by its path alone.
    listing = run("ldd", binary).stdout
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    for path in re.findall(r"^\s*(/\S+) \(0x", listing, re.M):
        found.setdefault(os.path.basename(path), path)
    owners = set()
    for soname in needed:
        check(soname in found, f"ldd does not find {soname}")
        path = found[soname]
        candidates = [path, path.removeprefix("/usr") if path.startswith("/usr/") else "/usr" + path]
        for candidate in candidates:
            r = run("dpkg", "-S", candidate)
            if r.returncode == 0:
                owners.add(r.stdout.split(":")[0])
                break
        else:
            check(False, f"no package holds {path}")
    depends = {re.match(r"\s*([^\s(]+)", d).group(1) for d in field(deb, "Depends").split(",")}
    check(depends == owners, f"Depends {sorted(depends)} but the libraries come from {sorted(owners)}")
    for d in field(deb, "Depends").split(","):
        check(re.search(r"\(>= [^)]+\)", d) or d.strip() in owners, f"dependency without a version: {d}")


def check_binary(tree):
    binary = os.path.join(tree, "usr/bin/ovisto")
    sections = run("readelf", "-S", "-W", binary).stdout
    for name in (".symtab", ".debug_info", ".comment"):
        check(f" {name} " not in sections, f"the binary holds {name}: not stripped")
    dynamic = run("readelf", "-d", "-W", binary).stdout
    check(re.search(r"\(FLAGS\)\s+BIND_NOW", dynamic) or "(BIND_NOW)" in dynamic, "not linked with -z now")
    check("GNU_RELRO" in run("readelf", "-l", "-W", binary).stdout, "not linked with -z relro")
    symbols = run("readelf", "--dyn-syms", "-W", binary).stdout
    check("__stack_chk_fail" in symbols, "no stack protector")
    check(re.search(r"__\w+_chk\b", symbols.replace("__stack_chk_fail", "")), "no fortified functions")
    check("DYN" in run("readelf", "-h", binary).stdout, "not a position-independent executable")
    # The id the viewer gives the desktop portal and its systemd scope is the desktop entry's name.
    with open(binary, "rb") as f:
        check(APP_ID.encode("utf-16-le") in f.read(), f"the binary does not hold the app id {APP_ID}")


def check_metadata(deb, tree, scratch):
    # lintian leaves a cache file of its own in the temporary folder: it gets one of ours.
    lintian_tmp = os.path.join(scratch, "lintian-tmp")
    os.mkdir(lintian_tmp)
    r = run("lintian", "--display-info", "--pedantic", deb, env=dict(os.environ, TMPDIR=lintian_tmp))
    tags = [line for line in r.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
    check(not [t for t in tags if t.startswith("E: ")], "lintian errors:\n" + "\n".join(tags))
    for t in tags:
        print("lintian:", t)
    r = run("appstreamcli", "validate", "--no-net", "--pedantic",
            os.path.join(tree, f"usr/share/metainfo/{APP_ID}.metainfo.xml"))
    check(r.returncode == 0, f"appstreamcli validate: {r.stdout}{r.stderr}")
    entry = os.path.join(tree, f"usr/share/applications/{APP_ID}.desktop")
    r = run("desktop-file-validate", entry)
    check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate: {r.stdout}{r.stderr}")
    text = open(entry, encoding="utf-8").read()
    check("\nExec=ovisto\n" in text and "\nIcon=ovisto\n" in text, f"desktop entry: {text}")
    r = subprocess.run(["man", "--warnings", "-l", "-E", "UTF-8", os.path.join(tree, "usr/share/man/man1/ovisto.1.gz")],
                       capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
    check(r.returncode == 0 and not r.stderr.strip(), f"man page warnings: {r.stderr}")
    # As one line: words hyphenated at a line's end joined again, the spaces of justified lines as one.
    page = re.sub(r"\s+", " ", re.sub(r"\u2010\n\s*", "", r.stdout))
    missing = [word for word in MANUAL_WORDS if word not in page]
    check(not missing, f"the manual page does not mention {missing}")


def tree_state(top):
    state = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            state[os.path.relpath(p, top)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return state


def as_nobody(path, mode):
    os.chown(path, NOBODY, NOBODY)
    os.chmod(path, mode)


def run_unpacked(tree, scratch):
    home = os.path.join(scratch, "home")
    os.mkdir(home)
    as_nobody(home, 0o700)
    config_home = os.path.join(home, "config")
    folder = os.path.join(config_home, "ovisto")
    os.makedirs(folder)
    for p in (config_home, folder):
        as_nobody(p, 0o700)
    runtime = os.path.join(home, "run")
    os.mkdir(runtime)
    as_nobody(runtime, 0o700)
    # The desktop's opener, recording what it is asked to open.
    opener = os.path.join(scratch, "opener")
    os.mkdir(opener, 0o755)
    record = os.path.join(home, "opened.txt")
    with open(os.path.join(opener, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(os.path.join(opener, "xdg-open"), 0o755)

    before = tree_state(tree)
    with XSession() as x, DemoServer(cameras=1) as server:
        cfg = os.path.join(folder, "ovisto.cfg")
        with open(cfg, "wb") as f:
            f.write(f"host 127.0.0.1\r\nport {server.port}\r\nfreq 5\r\nalwaystop off\r\n"
                    f"x 200\r\ny 150\r\n".encode())
        as_nobody(cfg, 0o600)
        env = {"DISPLAY": x.display, "HOME": home, "XDG_CONFIG_HOME": config_home, "XDG_RUNTIME_DIR": runtime,
               "QT_QPA_PLATFORM": "xcb", "PATH": opener + ":/usr/bin:/bin", "LANG": "C.UTF-8"}
        binary = os.path.join(tree, "usr/bin/ovisto")
        out = open(os.path.join(scratch, "viewer.out"), "wb")
        p = subprocess.Popen(["runuser", "-u", "nobody", "--", "env", "-i"] +
                             [f"{k}={v}" for k, v in env.items()] + [binary],
                             cwd="/", stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            wid = poll(lambda: x.run("xdotool", "search", "--onlyvisible", "--name", "^Ovisto$").split(),
                       what="the unpacked viewer's window")[0]
            poll(lambda: server.frames() >= 3, what="frames for the viewer run as nobody")
            # The camera menu: the one camera, Настройки, Справка.
            choose_from_camera_menu(x, wid, 3)
            poll(lambda: os.path.exists(record) and open(record).read().strip(), what="xdg-open to be called")
            opened = open(record).read().split()[0]
            want = os.path.join(tree, "usr/share/ovisto/help.txt")
            check(urllib.parse.unquote(opened.removeprefix("file://")) == want,
                  f"help opened as {opened!r}, expected {want!r}")
            x.run("wmctrl", "-i", "-c", wid)
            code = p.wait(timeout=30)
            check(code == 0, f"exit code {code}: {open(os.path.join(scratch, 'viewer.out'), 'rb').read()[-2000:]}")
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            out.close()
    with open(cfg, "rb") as f:
        written = f.read()
    check(written.count(b"\r\n") == 21 and f"port {server.port}\r\n".encode() in written,
          f"the user's file was not written back: {written!r}")
    st = os.stat(cfg)
    check((st.st_uid, stat.S_IMODE(st.st_mode)) == (NOBODY, 0o600),
          f"the user's file is {st.st_uid} {oct(st.st_mode)}")
    check(sorted(os.listdir(folder)) == ["ovisto.cfg"], f"in the user's folder: {os.listdir(folder)}")
    check(tree_state(tree) == before, "something was written in the unpacked package's folders")


def test():
    scratch = tempfile.mkdtemp(prefix="ovisto-package-")
    os.chmod(scratch, 0o755)  # nobody reaches the unpacked tree through it
    try:
        deb = make_package(os.path.join(scratch, "out"))
        tree = os.path.join(scratch, "tree")
        r = run("dpkg-deb", "-x", deb, tree)
        check(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")
        check_contents(deb, tree)
        check_icons(tree)
        check(field(deb, "Package") == "ovisto" and field(deb, "Section") == "video", "control fields")
        # "Справка" hands help.txt to xdg-open.
        check(field(deb, "Recommends") == "xdg-utils", f"Recommends: {field(deb, 'Recommends')!r}")
        check_dependencies(deb, tree)
        check_binary(tree)
        check_metadata(deb, tree, scratch)
        run_unpacked(tree, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main(test)
