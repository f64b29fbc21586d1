"""The Windows viewer (ovisto.exe under Wine) against nginx serving fixed JPEGs, each case
beside its Windows floor measured over the same seconds: frame_floor_windows.exe (a bare
WinHTTP keep-alive loop decoding with libjpeg-turbo at the DCT scale the case calls for and
putting each picture into a window of the case's client size with one SetDIBitsToDevice,
nothing else), asking for a frame per period of the case's rate as the viewer does.

The figures describe Wine, not Windows: under Wine a GDI call becomes X requests, and the
Wine server takes part in every window message and synchronisation. So each CPU figure
comes twice: the Windows process alone (all its threads, from /proc), and the process with
its Wine server and its X server over the same seconds. Viewer and floor each run in a Wine
prefix of their own on an X display of their own, so that each Wine server and each X
server serves one program. Ratios only: viewer per frame over floor per frame.

--threads adds the viewer's CPU per frame thread by thread (the scheduler's count), to find
which one spends it; Wine names most threads after the program or "wine_threadpool", so they
are listed in the order they were started (the UI thread first).

    /usr/bin/python3 bench/frame_rate_windows.py [--seconds 15] [--rounds 1] [--cases TEXT]
                                                 [--build build-windows] [--threads]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from frame_rate import (CASES, Nginx, cpu_ms, make_frames, period_ms, x_cpu_ms,  # noqa: E402
                        x_server_pid)


class WinePrefix:
    """A Wine prefix of its own on one X session; its Wine server found by the prefix's
    device and inode (the name of its socket folder), ended by the prefix."""

    def __init__(self, x):
        self.x = x
        self.dir = tempfile.mkdtemp(prefix="ovisto-bench-wine-")
        self.env = dict(x.env, WINEPREFIX=self.dir, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d")

    def __enter__(self):
        subprocess.run(["wine", "wineboot", "-i"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                        "/t", "REG_DWORD", "/d", "0", "/f"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        return self

    def server_pid(self):
        st = os.stat(self.dir)
        name = f"server-{st.st_dev:x}-{st.st_ino:x}"
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if not f.read().strip().startswith("wineserver"):
                        continue
                if os.path.basename(os.readlink(f"/proc/{pid}/cwd")) == name:
                    return int(pid)
            except OSError:
                continue
        raise RuntimeError("no Wine server for the prefix")

    def drive_c(self, *parts):
        return os.path.join(self.dir, "drive_c", *parts)

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False


def windows_pid(prefix, image):
    """The Linux process that runs the Windows program of that image name in the prefix."""
    own = f"WINEPREFIX={prefix.dir}".encode()

    def find():
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if argv and argv[0].lower().endswith(image.lower().encode()) and own in env:
                return int(pid)
        return None
    return harness.poll(find, timeout=60, what=f"the process of {image}")


def thread_cpu_ms(pid):
    """CPU milliseconds of each thread of a process by thread id, with the thread's name."""
    out = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                out[int(task)] = (name, int(f.read().split()[0]) / 1e6)
        except (OSError, ValueError, IndexError):
            pass
    return out


def client_size(case):
    w, h = case["window"]
    return w - 8, h - 8


class Sample:
    """CPU of a process, its Wine server and its X server, read together."""

    def __init__(self, pid, wine_pid, x_pid):
        self.pids = (pid, wine_pid, x_pid)
        self.start = self._read()

    def _read(self):
        pid, wine_pid, x_pid = self.pids
        return (cpu_ms(pid), x_cpu_ms(wine_pid), x_cpu_ms(x_pid), time.monotonic())

    def stop(self):
        end = self._read()
        return [b - a for a, b in zip(self.start, end)]


def run_case(viewer_prefix, floor_prefix, build, server, root, case, seconds, threads=False):
    w, h = case["frame"]
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f'<html><body><a href="/frame_{w}x{h}.jpg?camera=1">Camera</a></body></html>')
    folder = viewer_prefix.drive_c("Ovisto")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(os.path.join(build, "ovisto.exe"), folder)
    config = {"host": "127.0.0.1", "port": server.port, "freq": case["freq"], "maxSize": case["maxSize"],
              "x": 40, "y": 40, "width": case["window"][0], "height": case["window"][1], "alwaystop": False}
    with open(os.path.join(folder, "ovisto.cfg"), "wb") as f:
        for k, v in config.items():
            f.write(f"{k} {'on' if v is True else 'off' if v is False else v}\r\n".encode())
    viewer = subprocess.Popen(["wine", os.path.join(folder, "ovisto.exe")], cwd=folder, env=viewer_prefix.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    floor = None
    try:
        harness.poll(lambda: server.frames() > 5, timeout=120, what="the viewer's frames")
        time.sleep(2)
        pid = windows_pid(viewer_prefix, "ovisto.exe")
        cw, ch = client_size(case)
        url = f"http://127.0.0.1:{server.port}/frame_{w}x{h}.jpg?camera=1&size=0&floor=1"
        floor_exe = os.path.join(build, "bench", "frame_floor_windows.exe")
        floor = subprocess.Popen(["wine", floor_exe, url, str(case["denominator"]), str(seconds),
                                  str(period_ms(case["freq"])), f"{cw}x{ch}"],
                                 env=floor_prefix.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if floor.stdout.readline().strip() != "ready":
            raise RuntimeError(f"the floor failed: {floor.stderr.read().strip()}")
        floor_pid = windows_pid(floor_prefix, "frame_floor_windows.exe")
        v = Sample(pid, viewer_prefix.server_pid(), x_server_pid(viewer_prefix.x))
        fl = Sample(floor_pid, floor_prefix.server_pid(), x_server_pid(floor_prefix.x))
        t0 = thread_cpu_ms(pid) if threads else {}
        f0 = server.frames()
        time.sleep(seconds)
        f1 = server.frames()
        viewer_cpu = v.stop()
        floor_cpu = fl.stop()
        t1 = thread_cpu_ms(pid) if threads else {}
        line = floor.stdout.readline()
        floor.communicate(timeout=seconds + 60)
        result = json.loads(line)
        frames = f1 - f0
        floor_frames = max(result["frames"], 1)
        own = viewer_cpu[0] / max(frames, 1) / (floor_cpu[0] / floor_frames)
        whole = (sum(viewer_cpu[:3]) / max(frames, 1)) / (sum(floor_cpu[:3]) / floor_frames)
        per_thread = [(tid, name, (ms - t0.get(tid, (name, 0.0))[1]) / max(frames, 1))
                      for tid, (name, ms) in sorted(t1.items())]
        return {"fps": frames / viewer_cpu[3], "floor_fps": floor_frames / floor_cpu[3],
                "ratio": own, "with_servers_ratio": whole,
                "floor_ms_per_frame": floor_cpu[0] / floor_frames,
                "threads": [t for t in per_thread if t[2] >= 0.01]}
    finally:
        if floor is not None and floor.poll() is None:
            floor.kill()
        harness.stop_process(viewer)
        subprocess.run(["wineserver", "-k"], env=viewer_prefix.env, timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=15)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build-windows"))
    ap.add_argument("--cases", default="", help="only the cases whose names hold this text")
    ap.add_argument("--threads", action="store_true", help="the viewer's CPU per frame thread by thread")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    cases = [c for c in CASES if args.cases in c["name"]]
    root = tempfile.mkdtemp(prefix="ovisto-frames-")
    os.chmod(root, 0o755)
    try:
        make_frames(root, sorted({c["frame"] for c in cases}))
        with harness.XSession() as x, harness.XSession(window_manager=False) as floor_x, \
                WinePrefix(x) as viewer_prefix, WinePrefix(floor_x) as floor_prefix, Nginx(root) as server:
            for round_number in range(args.rounds):
                print(f"round {round_number + 1}: machine {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
                for case in cases:
                    r = run_case(viewer_prefix, floor_prefix, build, server, root, case, args.seconds,
                                 args.threads)
                    print(f"  {case['name']:38s} {r['fps']:6.1f} frames/s (floor {r['floor_fps']:.1f})"
                          f"  ratio {r['ratio']:.2f}, with the Wine and X servers {r['with_servers_ratio']:.2f}",
                          flush=True)
                    if args.threads:
                        print(f"      floor {r['floor_ms_per_frame']:.3f} ms per frame; the viewer's threads:")
                        for tid, name, ms in r["threads"]:
                            print(f"      {tid:8d} {name:16s} {ms:.3f} ms per frame", flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
