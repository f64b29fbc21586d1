"""The trusted servers' file with the real binary against two nginx servers with self-signed
certificates: two viewers sharing a configuration folder, each trusting its own server at
nearly the same moment, both keep their line; a known_servers that everyone may write is not
used, so the viewer asks again though the line is right, says in a note that the trust holds
for this run only, shows frames, and leaves the file as it was."""

import os
import shutil
import tempfile

from harness import Viewer, XSession, activate, check, free_port, main, poll
from test_https_nginx import QUESTION, Nginx, frames, make_certificate, openssl_pin

NOTE = "Доверие не сохранено"


def window_named(x, v, caption):
    """The visible window of that caption that viewer `v` made, or None. xdotool's search
    matches any of its criteria, so the process is checked here."""
    for wid in x.run("xdotool", "search", "--onlyvisible", "--name", f"^{caption}$").split():
        if f'= "{caption}"' in x.xprop(wid, "_NET_WM_NAME") and \
                x.xprop(wid, "_NET_WM_PID").strip().endswith(f"= {v.proc.pid}"):
            return wid
    return None


def question(x, v):
    return window_named(x, v, QUESTION)


def known_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-trust-")
    servers = []
    try:
        for name in ("one", "two"):
            port = free_port()
            cert, key = make_certificate(folder, name)
            servers.append((port, cert, Nginx(os.path.join(folder, name), port, cert, key)))

        def config(port):
            return {"host": "https://127.0.0.1", "port": port, "username": "chief", "password": "secret",
                    "freq": 5, "width": 330, "height": 250, "x": 50, "y": 50}

        with XSession() as x:
            known = os.path.join(x.env["XDG_CONFIG_HOME"], "ovisto", "known_servers")
            wanted = sorted(f"127.0.0.1:{port} {openssl_pin(cert)}" for port, cert, _ in servers)

            # Both ask; "Доверять" is made the focused button in each, then both are pressed
            # one right after the other.
            with Viewer(x, config=config(servers[0][0])) as one, Viewer(x, config=config(servers[1][0])) as two:
                asked = [poll(lambda v=v: question(x, v), what="a trust question") for v in (one, two)]
                for wid in asked:
                    activate(x, wid, what="the question to take the keyboard focus")
                    x.xdotool("key", "--clearmodifiers", "Tab")
                for wid in asked:
                    activate(x, wid, what="the question to take the keyboard focus")
                    x.xdotool("key", "--clearmodifiers", "Return")
                for v in (one, two):
                    poll(lambda v=v: question(x, v) is None, what="the question to close")
                for _, _, nginx in servers:
                    poll(lambda nginx=nginx: len(frames(nginx)) >= 3, what="frames over HTTPS")
                check(sorted(known_lines(known)) == wanted, f"known_servers {known_lines(known)!r}")
                check(window_named(x, one, NOTE) is None and window_named(x, two, NOTE) is None,
                      "a note that the trust was not stored")

            # Everyone may write the file now: it is not used, though its line is right.
            os.chmod(known, 0o666)
            with open(known, "rb") as f:
                before = f.read()
            port, _, nginx = servers[0]
            with Viewer(x, config=config(port)) as v:
                asked = poll(lambda: question(x, v), what="the question with an unusable known_servers")
                activate(x, asked, what="the question to take the keyboard focus")
                x.xdotool("key", "--clearmodifiers", "Tab")
                x.xdotool("key", "--clearmodifiers", "Return")
                note = poll(lambda: window_named(x, v, NOTE), what="the note that the trust holds for this run")
                activate(x, note, what="the note to take the keyboard focus")
                x.xdotool("key", "--clearmodifiers", "Return")
                poll(lambda: window_named(x, v, NOTE) is None, what="the note to close")
                count = len(frames(nginx))
                poll(lambda: len(frames(nginx)) >= count + 3, what="frames trusted for the run")
                check("Known servers not used" in v.stdout() and "writable by everyone" in v.stdout(),
                      f"no log line for the unusable file: {v.stdout()[-2000:]!r}")
            with open(known, "rb") as f:
                check(f.read() == before, "an unusable known_servers was written")
            check(os.stat(known).st_mode & 0o777 == 0o666, "the unusable file's mode changed")
    finally:
        for _, _, nginx in servers:
            nginx.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
