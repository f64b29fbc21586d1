"""HTTPS under Wine, against nginx with certificates made by openssl at test time. A
self-signed server is refused: the status line says "Сертификат сервера не подтверждён центром
сертификации", and nothing of the user's (no camera-list request, so neither name nor password)
ever reaches nginx, nor does a picture come from it, also after "Переподключиться".
A server whose certificate a CA of the user's trusted roots signed (the test's CA, put into the
prefix's Root store) is asked about first ("Ключ сервера ещё не известен", still nothing of the
user's sent); trusted (Tab, Enter), it gives frames and its key is pinned in
%APPDATA%\\Ovisto\\known_servers;
the same server started again with another key from the same CA is refused as changed, again
with nothing of the user's sent to it and none of its pictures shown, whether the viewer was
running when the key changed or is started afterwards."""

import os
import shutil
import tempfile

from wine_harness import (Nginx, WineSession, XSession, camera_site, check, colour_is, key_pin, main, make_ca,
                          make_server_cert, poll)
import harness

RED, GREEN = (0xE0, 0, 0), (0, 0xE0, 0)
CA_REQUIRED = "Сертификат сервера не подтверждён центром сертификации"
KEY_CHANGED = "Ключ сервера изменился!"
NEW_KEY = "Ключ сервера ещё не известен"
QUESTION = "Сертификат сервера"


def credentials_sent(nginx):
    """Requests that carried the user's name or password (the camera-list request)."""
    return [t for t in nginx.requests() if "username=" in t or "password=" in t]


def question(v):
    """The certificate dialog of the viewer, or None."""
    return next((d for d in v.dialogs() if d["title"] == QUESTION), None)


def picture_is(v, colour):
    cw, ch = v.client_size()
    return colour_is(v.client_pixel(cw // 2, ch * 2 // 3), colour)


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-https-")
    try:
        red = camera_site(os.path.join(folder, "red"), [("Двор", "yard", "#e00000")])
        green = camera_site(os.path.join(folder, "green"), [("Двор", "yard", "#00e000")])
        with XSession(tray=True) as x, WineSession(x) as wine:
            base = {"host": "https://localhost", "username": "chief", "password": "secret", "freq": 5,
                    "x": 60, "y": 60, "width": 330, "height": 250}
            known = os.path.join(wine.appdata(), "Ovisto", "known_servers")

            # A self-signed server: refused and told, nothing of the user's sent.
            cert, key = make_server_cert(folder, "self")
            with Nginx(os.path.join(folder, "n-self"), red, cert=cert, key=key) as nginx:
                v = wine.viewer(config=dict(base, port=nginx.port))
                v.window_id()
                poll(lambda: v.shows_status(CA_REQUIRED), timeout=90, what=f'the status "{CA_REQUIRED}"')
                check(not credentials_sent(nginx), f"credentials sent to a refused server: {nginx.requests()}")
                # "Переподключиться" tries again, and is refused again.
                probes = len(nginx.requests())
                v.choose_from_camera_menu(["Up", "Up", "Return"])
                poll(lambda: len(nginx.requests()) > probes or question(v), timeout=90,
                     what="Переподключиться to try the server again")
                poll(lambda: v.shows_status(CA_REQUIRED), timeout=90, what="the refusal again")
                check(not credentials_sent(nginx), f"credentials sent to a refused server: {nginx.requests()}")
                check(not picture_is(v, RED), "a picture from the refused server is shown")
                check(not os.path.exists(known) or f"localhost:{nginx.port} " not in open(known).read(),
                      "the refused server's key was remembered")
                v.kill()

            # A server the user's CA vouches for: frames, and its key pinned.
            ca = make_ca(folder)
            added = wine.probe("addroot", ca[2])
            check(added and added[0].get("added"), f"the test CA was not added to the user's roots: {added}")
            first_cert, first_key = make_server_cert(folder, "first", ca=ca)
            nginx = Nginx(os.path.join(folder, "n-first"), red, cert=first_cert, key=first_key).start()
            port = nginx.port
            try:
                v = wine.viewer(config=dict(base, port=port))
                v.window_id()
                # Its key is not known yet: asked about, with nothing of the user's sent so far.
                asked = poll(lambda: question(v), timeout=90, what="the question about the new key")
                texts = [c["text"] for c in v.controls(asked)]
                check(f"localhost:{port}" in texts, f"the question does not name the server: {texts}")
                poll(lambda: v.shows_status(NEW_KEY), what=f'the status "{NEW_KEY}"')
                check(not credentials_sent(nginx), f"credentials sent before the key was trusted: {nginx.requests()}")
                harness.activate(x, asked["xwindow"], what="the question to take the keyboard")
                x.xdotool("key", "--clearmodifiers", "Tab")
                x.xdotool("key", "--clearmodifiers", "Return")  # "Доверять"
                poll(lambda: question(v) is None, what="the question to close")
                poll(lambda: picture_is(v, RED), timeout=90, what="frames from the CA-signed server")
                check(f"/?username=chief&password=secret" in nginx.requests(),
                      f"no camera-list request: {nginx.requests()}")
                lines = poll(lambda: os.path.exists(known) and open(known).read().splitlines(),
                             what="known_servers in %APPDATA%\\Ovisto")
                check(f"localhost:{port} {key_pin(first_cert)}" in lines, f"known_servers {lines}")
            finally:
                nginx.stop()

            # The same server with another key from the same CA, while the viewer runs.
            second_cert, second_key = make_server_cert(folder, "second", ca=ca)
            with Nginx(os.path.join(folder, "n-second"), green, cert=second_cert, key=second_key, port=port) as nginx:
                poll(lambda: v.shows_status(KEY_CHANGED) or question(v), timeout=90,
                     what="the changed key to be refused")
                check(not credentials_sent(nginx), f"credentials sent after the key changed: {nginx.requests()}")
                check(not picture_is(v, GREEN), "a picture from the server with the changed key is shown")
                v.kill()
                # Started afterwards: the same.
                v = wine.viewer(config=dict(base, port=port))
                v.window_id()
                poll(lambda: v.shows_status(KEY_CHANGED) or question(v), timeout=90,
                     what="the changed key refused at the start")
                check(not credentials_sent(nginx), f"credentials sent to the changed key: {nginx.requests()}")
                check(not picture_is(v, GREEN), "a picture from the server with the changed key is shown")
                with open(known) as f:
                    check(f"localhost:{port} {key_pin(first_cert)}" in f.read().splitlines(),
                          "the remembered key was replaced")
                v.kill()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
