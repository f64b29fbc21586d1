"""HTTPS against a real nginx with a self-signed certificate made by openssl at test time: the
viewer asks whether to trust it before sending anything, Tab and Enter trust it and frames
arrive, the next start asks nothing, and once the certificate is swapped for another key the
viewer refuses it and asks again while nothing reaches nginx's access log; a close while the
question is open ends the program normally. A certificate signed by a CA that SSL_CERT_FILE
names needs no question at all."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import Viewer, XSession, activate, check, free_port, main, poll, stop_process

PAGE = '<html><body><a href="/red.jpg?camera=1">Yard</a><br></body></html>'
QUESTION = "Сертификат сервера"


def make_certificate(folder, name):
    cert, key = os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "30", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def make_ca_signed(folder):
    """A CA, and a certificate for 127.0.0.1 it signed."""
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "signed.pem"), os.path.join(folder, "signed.key")
    request, ext = os.path.join(folder, "signed.csr"), os.path.join(folder, "signed.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "30", "-subj", "/CN=Ovisto Test CA", "-keyout", ca_key, "-out", ca],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", request], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-days", "30", "-in", request, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-extfile", ext, "-out", cert], **quiet)
    return ca, cert, key


def openssl_pin(cert):
    pub = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=pub, check=True,
                         capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    import base64
    return "sha256//" + base64.b64encode(digest).decode()


class Nginx:
    """nginx in the foreground with a configuration of our own; stopped by its PID."""

    def __init__(self, folder, port, cert, key):
        self.folder, self.port = folder, port
        self.access_log = os.path.join(folder, "access.log")
        www = os.path.join(folder, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write(PAGE)
        subprocess.run(["/usr/bin/convert", "-size", "320x240", "xc:#e00000", "-quality", "90",
                        os.path.join(www, "red.jpg")], check=True)
        user = "user root;" if os.geteuid() == 0 else ""
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""{user}
worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {self.access_log};
    client_body_temp_path {folder}/body; proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi; uwsgi_temp_path {folder}/uwsgi; scgi_temp_path {folder}/scgi;
    types {{ image/jpeg jpg; text/html html; }}
    keepalive_timeout 60;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {www};
        index index.html;
    }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-p", folder, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll(lambda: self._listening(), what="nginx to listen")

    def _listening(self):
        check(self.proc.poll() is None, f"nginx exited: {self.error_log()}")
        import socket
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", self.port)) == 0

    def requests(self):
        try:
            with open(self.access_log) as f:
                return [line for line in f.read().splitlines() if line.strip()]
        except OSError:
            return []

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self):
        stop_process(self.proc, signal.SIGQUIT)


def question(x, v):
    """The viewer's visible trust question, found by its caption, or None."""
    for wid in x.run("xdotool", "search", "--onlyvisible", "--pid", str(v.proc.pid), "--name", ".*").split():
        if f'= "{QUESTION}"' in x.xprop(wid, "_NET_WM_NAME"):
            return wid
    return None


def frames(nginx):
    return [line for line in nginx.requests() if "GET /red.jpg?camera=1&size=" in line]


def test():
    folder = tempfile.mkdtemp(prefix="ovisto-nginx-")
    try:
        port = free_port()
        first_cert, first_key = make_certificate(folder, "first")
        config = {"host": "https://127.0.0.1", "port": port, "username": "chief", "password": "secret",
                  "freq": 5, "width": 330, "height": 250, "x": 50, "y": 50}
        nginx = Nginx(os.path.join(folder, "a"), port, first_cert, first_key)
        with XSession() as x:
            known = os.path.join(x.env["XDG_CONFIG_HOME"], "ovisto", "known_servers")
            try:
                with Viewer(x, config=config) as v:
                    asked = poll(lambda: question(x, v), what="the trust question")
                    check(nginx.requests() == [], f"requests before the answer: {nginx.requests()}")
                    activate(x, asked, what="the question to take the keyboard focus")
                    x.xdotool("key", "--clearmodifiers", "Tab")
                    x.xdotool("key", "--clearmodifiers", "Return")
                    poll(lambda: question(x, v) is None, what="the question to close")
                    poll(lambda: len(frames(nginx)) >= 3, what="frames over HTTPS")
                    check("GET /?username=chief&password=secret" in nginx.requests()[0],
                          f"first request {nginx.requests()[0]!r}")
                    wid = v.window_id()

                    def red():
                        img = x.screenshot(wid)
                        r, g, b = img.pixel(img.width // 2, img.height // 2)
                        return r > 180 and g < 60 and b < 60
                    poll(red, what="the picture on screen")
                with open(known) as f:
                    lines = f.read().splitlines()
                check(lines == [f"127.0.0.1:{port} {openssl_pin(first_cert)}"], f"known_servers {lines!r}")
                check(os.stat(known).st_mode & 0o777 == 0o600, "known_servers is not 0600")

                # The next start asks nothing.
                before = len(frames(nginx))
                with Viewer(x, config=config) as v:
                    poll(lambda: len(frames(nginx)) >= before + 3, what="frames on the next start")
                    check(question(x, v) is None, "asked again on the next start")
            finally:
                nginx.stop()

            # Another key on the same address: refused, asked again, nothing sent.
            second_cert, second_key = make_certificate(folder, "second")
            nginx = Nginx(os.path.join(folder, "b"), port, second_cert, second_key)
            try:
                with Viewer(x, config=config) as v:
                    asked = poll(lambda: question(x, v), what="the question about the changed key")
                    activate(x, asked, what="the question to take the keyboard focus")
                    x.xdotool("key", "--clearmodifiers", "Return")  # "Отмена"
                    poll(lambda: question(x, v) is None, what="the question to close on Enter")
                    time.sleep(1)  # anything wrongly sent after the answer would show by now
                    check(nginx.requests() == [], f"requests to the swapped server: {nginx.requests()}")
                    check(v.proc.poll() is None, "the viewer ended")
                with open(known) as f:
                    check(f.read().splitlines() == lines, "the remembered key was replaced")

                # The window manager's close ends the program while the question is open and the
                # worker waits for its answer.
                with Viewer(x, config=config) as v:
                    poll(lambda: question(x, v), what="the question again")
                    x.run("wmctrl", "-i", "-c", v.window_id())
                    code = v.wait_exit(timeout=30)
                    check(code == 0, f"exit code {code} after a close with the question open")
                check(nginx.requests() == [], f"requests to the swapped server: {nginx.requests()}")
            finally:
                nginx.stop()

        # A certificate a CA vouches for (the CA named by SSL_CERT_FILE) just works: no question,
        # nothing remembered.
        ca, signed_cert, signed_key = make_ca_signed(folder)
        other = free_port()
        nginx = Nginx(os.path.join(folder, "c"), other, signed_cert, signed_key)
        try:
            with XSession() as x:
                known = os.path.join(x.env["XDG_CONFIG_HOME"], "ovisto", "known_servers")
                with Viewer(x, config=dict(config, port=other), env={"SSL_CERT_FILE": ca}) as v:
                    poll(lambda: len(frames(nginx)) >= 3, what="frames from the CA-signed server")
                    check(question(x, v) is None, "asked about a CA-signed certificate")
                check(not os.path.exists(known), "a CA-signed server was remembered")
        finally:
            nginx.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(test)
