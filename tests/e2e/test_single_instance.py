"""One viewer per settings file, on the real binary. A second start with the same file shows
the first one's window (hidden with the hide button or minimized by the window manager, it is
mapped again and its frames come again; shown, it stays shown), prints one line, exits 0 and writes nothing; so does a start of
another copy whose ovisto.cfg is a link to that file. Viewers with different files run side by
side, and each later start meets its own file's viewer. A viewer that does not answer (stopped)
gets a second one started anyway, which says so."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from harness import DemoServer, Viewer, XSession, check, main, poll, window_geometry

SHOWN_LINE = "its window is shown"
NO_ANSWER_LINE = "did not answer within 2 s: starting anyway"


def shown_main_window(x, pid):
    """The visible main window of process `pid`, looked up afresh (a window shown again may be
    a new X window); --all, as xdotool takes a window meeting any one of the conditions."""
    ids = x.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Ovisto$").split()
    return ids[0] if ids else None


def hide_with_the_button(x, v):
    """A click on the hide button, the right one of the title strip (13 pixels square, 2 from the
    client area's right and top edges, inside the 4-pixel sizing frame)."""
    wid = poll(lambda: shown_main_window(x, v.proc.pid), timeout=90, what="the window to hide")
    gx, gy, gw, _ = window_geometry(x, wid)
    x.xdotool("mousemove", gx + gw - 4 - 8, gy + 4 + 8)
    x.xdotool("click", "1")
    poll(lambda: shown_main_window(x, v.proc.pid) is None, timeout=90, what="the hide button to hide the window")
    x.xdotool("mousemove", 5, 5)
    return wid


def frames_stopped(server, what):
    """Waits until no frame is asked for within two seconds, which a running timer at 5 frames
    a second never allows."""
    def quiet():
        before = server.frames()
        time.sleep(2)
        return server.frames() == before
    poll(quiet, timeout=60, interval=0, what=what)


def file_state(path):
    st = os.lstat(path)
    with open(path, "rb") as f:
        return st.st_ino, st.st_mtime_ns, f.read()


def start_again(binary, env, what):
    """Starts `binary` as a second viewer; returns its standard output once it has exited 0."""
    r = subprocess.run([binary], cwd=os.path.dirname(binary), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
    out = r.stdout.decode("utf-8", errors="replace")
    check(r.returncode == 0, f"{what}: exit code {r.returncode}, output {out!r} {r.stderr!r}")
    lines = out.splitlines()
    check(len(lines) == 1 and SHOWN_LINE in lines[0], f"{what}: standard output {out!r}")
    return lines[0]


def copy_linked_to(v):
    """Another copy of the viewer, in a folder of its own, whose ovisto.cfg links to v's file."""
    folder = tempfile.mkdtemp(prefix="ovisto-link-")
    for name in ("ovisto", "help.txt"):
        if os.path.exists(os.path.join(v.dir, name)):
            shutil.copy2(os.path.join(v.dir, name), os.path.join(folder, name))
    os.symlink(v.cfg_path, os.path.join(folder, "ovisto.cfg"))
    return folder


def second_start_shows_the_first(x, server):
    config = {"host": "127.0.0.1", "port": server.port, "freq": 5, "alwaystop": False}
    with Viewer(x, config=config) as v:
        v.window_id(timeout=120)
        poll(lambda: server.frames() >= 3, timeout=90, what="the first viewer's frames")
        before = file_state(v.cfg_path)
        linked = copy_linked_to(v)
        try:
            for what, binary in (("the same copy", v.bin), ("a copy linked to its file",
                                                             os.path.join(linked, "ovisto"))):
                # Hidden: mapped again, frames again.
                hide_with_the_button(x, v)
                frames_stopped(server, f"frames to stop while hidden ({what})")
                line = start_again(binary, v.env, f"{what}, window hidden")
                own_file = os.path.join(os.path.dirname(binary), "ovisto.cfg")
                check(own_file in line, f"the line does not name the settings file {own_file}: {line!r}")
                poll(lambda: shown_main_window(x, v.proc.pid), timeout=90, what=f"the hidden window mapped again ({what})")
                mark = server.frames()
                poll(lambda: server.frames() >= mark + 3, timeout=90, what=f"frames after the window came back ({what})")
                # Shown: it stays so.
                start_again(binary, v.env, f"{what}, window shown")
                time.sleep(1)
                check(shown_main_window(x, v.proc.pid) is not None, f"a second start hid the window ({what})")
                check(v.proc.poll() is None, f"the first viewer ended ({what})")
                # Minimized by the window manager: back on the screen, frames again.
                x.xdotool("windowminimize", shown_main_window(x, v.proc.pid))
                poll(lambda: shown_main_window(x, v.proc.pid) is None, timeout=90, what=f"the window minimized ({what})")
                frames_stopped(server, f"frames to stop while minimized ({what})")
                start_again(binary, v.env, f"{what}, window minimized")
                poll(lambda: shown_main_window(x, v.proc.pid), timeout=90, what=f"the minimized window back ({what})")
                mark = server.frames()
                poll(lambda: server.frames() >= mark + 3, timeout=90, what=f"frames after the window came back ({what})")
            check(file_state(v.cfg_path) == before, "a second start wrote the settings file")
            check(sorted(os.listdir(v.dir)) == sorted(["ovisto", "help.txt", "ovisto.cfg", "stdout.txt"]),
                  f"something was left beside the file: {os.listdir(v.dir)}")
        finally:
            shutil.rmtree(linked, ignore_errors=True)
        x.run("wmctrl", "-i", "-c", shown_main_window(x, v.proc.pid))
        check(v.wait_exit() == 0, "the first viewer's exit code")


def different_files_run_side_by_side(x, server):
    config = {"host": "127.0.0.1", "port": server.port, "freq": 2, "alwaystop": False}
    with Viewer(x, config=dict(config, x=60)) as a, Viewer(x, config=dict(config, x=500)) as b:
        for v in (a, b):
            poll(lambda: shown_main_window(x, v.proc.pid), timeout=90, what="the window of each viewer")
        check(a.proc.poll() is None and b.proc.poll() is None, "one of the two viewers ended")
        # Each later start meets the viewer of its own file.
        for shown, other in ((b, a), (a, b)):
            hide_with_the_button(x, a)
            hide_with_the_button(x, b)
            start_again(shown.bin, shown.env, "a start with one of two files")
            poll(lambda: shown_main_window(x, shown.proc.pid), timeout=90, what="the viewer of that file shown")
            time.sleep(1)
            check(shown_main_window(x, other.proc.pid) is None, "the viewer of the other file was shown")
            start_again(other.bin, other.env, "a start with the other file")
            poll(lambda: shown_main_window(x, other.proc.pid), timeout=90, what="the viewer of the other file shown")
        check(a.proc.poll() is None and b.proc.poll() is None, "one of the two viewers ended")


def a_viewer_that_does_not_answer(x, server):
    config = {"host": "127.0.0.1", "port": server.port, "freq": 2, "alwaystop": False}
    with Viewer(x, config=config) as v:
        v.window_id(timeout=120)
        os.kill(v.proc.pid, signal.SIGSTOP)
        out_path = os.path.join(v.dir, "second.txt")
        with open(out_path, "wb") as out:
            second = subprocess.Popen([v.bin], cwd=v.dir, env=v.env, stdout=out, stderr=subprocess.DEVNULL,
                                      stdin=subprocess.DEVNULL)
        try:
            poll(lambda: NO_ANSWER_LINE in open(out_path, encoding="utf-8", errors="replace").read(),
                 timeout=90, what="the second start to say that nobody answered")
            poll(lambda: second.poll() is not None or shown_main_window(x, second.pid),
                 timeout=90, what="the second viewer's window")
            check(second.poll() is None, f"the second viewer ended with {second.returncode}")
            lines = open(out_path, encoding="utf-8", errors="replace").read().splitlines()
            check(len([l for l in lines if NO_ANSWER_LINE in l]) == 1, f"its output: {lines}")
        finally:
            os.kill(v.proc.pid, signal.SIGCONT)
            if second.poll() is None:
                second.kill()
            second.wait()
        check(v.proc.poll() is None, "the stopped viewer did not go on")


def a_signal_before_the_settings_are_read(x, server):
    """A start still waiting for a running viewer that does not answer has read no settings
    yet: a SIGTERM then ends it with 0 and it writes nothing."""
    config = {"host": "127.0.0.1", "port": server.port, "freq": 2, "alwaystop": False}
    with Viewer(x, config=config) as v:
        v.window_id(timeout=120)
        before = file_state(v.cfg_path)
        os.kill(v.proc.pid, signal.SIGSTOP)
        second = subprocess.Popen([v.bin], cwd=v.dir, env=v.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            # Connected to the stopped viewer's socket: it is waiting for the answer.
            def waiting():
                fds = os.path.join("/proc", str(second.pid), "fd")
                return any(os.readlink(os.path.join(fds, fd)).startswith("socket:")
                           for fd in os.listdir(fds))
            poll(waiting, timeout=60, what="the second start waiting for an answer")
            second.send_signal(signal.SIGTERM)
            check(second.wait(timeout=30) == 0, f"the second start ended with {second.returncode}")
        finally:
            os.kill(v.proc.pid, signal.SIGCONT)
            if second.poll() is None:
                second.kill()
                second.wait()
        check(file_state(v.cfg_path) == before, "the settings file was written")


def test():
    with DemoServer(cameras=2) as server:
        for part in (second_start_shows_the_first, different_files_run_side_by_side,
                     a_viewer_that_does_not_answer, a_signal_before_the_settings_are_read):
            with XSession() as x:
                part(x, server)


main(test)
