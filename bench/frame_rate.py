"""The running viewer against nginx serving fixed JPEGs that ignore the size asked for, each
case beside its floor measured in the same run: bench/frame_floor (a bare libcurl keep-alive
loop decoding with libjpeg-turbo at the DCT scale the case calls for and putting each picture
into a window of the case's client size with one MIT-SHM put, nothing else), once asking for
a frame per period of the case's rate as the viewer does, running beside the viewer over the
same seconds (the ratio with the target), once flat out before it (its caches never go cold
between frames; the ratio beside it).

Per case: frames shown per second (nginx's log counts the frames sent; each is decoded and
shown), the viewer's CPU per frame (all its threads, from /proc) against the floor's, and
peak resident memory. Each CPU figure comes twice: the process alone, and the process with
the X server it shows its frames through (the Xvfb process's CPU over the same seconds, from
the scheduler's count in /proc/<pid>/task/*/schedstat: the 10 ms ticks of /proc/<pid>/stat
are coarser than the server's whole share of a run at freq 10), since putting a frame in from
shared memory moves work into the server that the viewer's own CPU does not show. The floor puts its frames on an Xvfb display of its own, started
the same way as the viewer's, so that each X server's CPU belongs to one client; that
display has no window manager, which the floor's window (override-redirect) does not need.
The 3840x2160 case then also measures the paint handler's wait for frameLock
(OVISTO_PAINT_WAIT_LOG) while the pointer makes the window repaint at any moment. Then the
window is minimized for 10 s: frames requested and CPU meanwhile. Results go to --out as
frame_rate.json and the bar chart frame_ratios.png. --painted runs the viewer with
OVISTO_PAINT_FRAMES=1 (every frame painted through the window), to compare the two ways.

    /usr/bin/python3 bench/frame_rate.py [--seconds 15] [--rounds 1] [--cases TEXT] [--build build] [--out docs]
                                         [--painted]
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
import plots  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
DEFAULT_WINDOW = (330, 250)  # outer; the client area is 322 x 242

# name, frame size, viewer settings, floor's DCT scale denominator, targets
CASES = [
    {"name": "640x480 into 640x480, freq 100", "frame": (640, 480), "freq": 100, "maxSize": False,
     "window": (648, 488), "denominator": 1, "target": 1.3, "min_fps": 95},
    {"name": "640x480, maxSize, default window", "frame": (640, 480), "freq": 100, "maxSize": True,
     "window": DEFAULT_WINDOW, "denominator": 1, "target": 1.0},
    {"name": "1920x1080, default window, freq 10", "frame": (1920, 1080), "freq": 10, "maxSize": False,
     "window": DEFAULT_WINDOW, "denominator": 4, "target": 1.2, "min_fps": 9.5, "max_rss_mib": 80},
    {"name": "3840x2160, default window, freq 10", "frame": (3840, 2160), "freq": 10, "maxSize": False,
     "window": DEFAULT_WINDOW, "denominator": 8, "target": 1.2, "min_fps": 9.5, "max_rss_mib": 80,
     "paint_wait": True},
]


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / CLK_TCK


def x_cpu_ms(pid):
    """CPU time of all of a process's threads from the scheduler's own count (nanoseconds):
    an X server's share of a frame is a fraction of a millisecond, well below the 10 ms ticks
    /proc/<pid>/stat gives. Falls back to stat where the kernel keeps no such count."""
    total, found = 0, False
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
                found = True
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e6 if found else cpu_ms(pid)


def x_server_pid(session):
    """The Xvfb process of a harness XSession (the first process it starts)."""
    pid = session.procs[0].pid
    with open(f"/proc/{pid}/comm") as f:
        name = f.read().strip()
    if name != "Xvfb":
        raise RuntimeError(f"the session's first process is {name}, not Xvfb")
    return pid


def client_size(case):
    """The client area inside the viewer's 4-pixel frame, which the floor's window matches."""
    return case["window"][0] - 8, case["window"][1] - 8


def with_x(cpu_per_frame, x_ms, frames):
    """Per frame: the process alone, the X server alone, and the two together."""
    x_per_frame = x_ms / max(frames, 1)
    return {"x_cpu_ms_per_frame": x_per_frame, "with_x_ms_per_frame": cpu_per_frame + x_per_frame}


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


class Nginx:
    """nginx on a free loopback port, serving `root`; stopped by its PID."""

    def __init__(self, root):
        self.root = root
        self.dir = tempfile.mkdtemp(prefix="ovisto-nginx-")
        self.port = harness.free_port()
        self.log = os.path.join(self.dir, "access.log")
        self.proc = None

    def __enter__(self):
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""
worker_processes 1;
daemon off;
master_process off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format timed '$msec "$request"';
    access_log {self.log} timed;
    client_body_temp_path {self.dir}/body;
    proxy_temp_path {self.dir}/proxy;
    fastcgi_temp_path {self.dir}/fastcgi;
    uwsgi_temp_path {self.dir}/uwsgi;
    scgi_temp_path {self.dir}/scgi;
    types {{ image/jpeg jpg; text/html html; }}
    keepalive_requests 1000000;
    keepalive_timeout 120s;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.root};
        index index.html;
    }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf, "-e", f"{self.dir}/error.log"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.poll(lambda: self._answers(), timeout=15, what="nginx")
        return self

    def _answers(self):
        import socket
        with socket.create_connection(("127.0.0.1", self.port), timeout=1):
            return True

    def frames(self):
        """JPEG requests answered so far."""
        try:
            with open(self.log) as f:
                return sum(1 for line in f if ".jpg" in line and "floor=" not in line)
        except OSError:
            return 0

    def lines(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def __exit__(self, *exc):
        harness.stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False


def make_frames(root, sizes):
    """Camera-like JPEGs (a smooth fractal scene with fine noise, quality 85), made once."""
    for w, h in sizes:
        path = os.path.join(root, f"frame_{w}x{h}.jpg")
        if not os.path.exists(path):
            subprocess.run(["/usr/bin/convert", "-seed", "7", "-size", f"{w}x{h}", "plasma:fractal",
                            "-blur", "0x2", "-attenuate", "0.3", "+noise", "Gaussian",
                            "-quality", "85", "-sampling-factor", "2x2", path], check=True)


def floor_command(build, url, case, seconds, period_ms=0):
    w, h = client_size(case)
    return [os.path.join(build, "bench", "frame_floor"), url + "&floor=1", str(case["denominator"]), str(seconds),
            str(period_ms), f"{w}x{h}"]


class FloorRun:
    """The floor on its own X display. That server's CPU is taken from the floor's "ready" (its
    first frame shown: window, segment and connection made) to its result line (its last put
    drawn), the span its own figures cover."""

    def __init__(self, floor_x, command):
        self.x_pid = x_server_pid(floor_x)
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env=floor_x.env)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            self.proc.wait(timeout=60)
            raise RuntimeError(f"frame_floor failed ({self.proc.returncode}): {self.proc.stderr.read().strip()}")
        self.x0 = x_cpu_ms(self.x_pid)

    def result(self, timeout):
        line = self.proc.stdout.readline()
        x_ms = x_cpu_ms(self.x_pid) - self.x0
        _, err = self.proc.communicate(timeout=timeout)
        if self.proc.returncode != 0 or not line.strip():
            raise RuntimeError(f"frame_floor failed ({self.proc.returncode}): {err.strip()}")
        result = json.loads(line)
        result.update(with_x(result["cpu_ms_per_frame"], x_ms, result["frames"]))
        return result


def floor(floor_x, command, seconds):
    return FloorRun(floor_x, command).result(timeout=seconds + 60)


def period_ms(freq):
    """The viewer's frame period at this rate."""
    return max(10, 1000 // freq)


def run_viewer_case(x, floor_x, server, root, case, seconds, paced_floor, painted=False):
    """paced_floor: the floor's command at the viewer's rate, run beside the viewer over the
    same seconds (on floor_x), so that both meet the same machine."""
    w, h = case["frame"]
    with open(os.path.join(root, "index.html"), "w") as f:
        f.write(f'<html><body><a href="/frame_{w}x{h}.jpg?camera=1">Camera</a></body></html>')
    config = {"host": "127.0.0.1", "port": server.port, "freq": case["freq"], "maxSize": case["maxSize"],
              "x": 40, "y": 40, "width": case["window"][0], "height": case["window"][1], "alwaystop": False}
    env = {"OVISTO_PAINT_FRAMES": "1"} if painted else {}
    wait_log = None
    if case.get("paint_wait"):
        wait_log = os.path.join(root, "paint_wait.log")
        env["OVISTO_PAINT_WAIT_LOG"] = wait_log
    result = {}
    logged = len(server.lines())
    with harness.Viewer(x, config=config, env=env) as v:
        v.window_id()
        harness.poll(lambda: server.frames() > 5, timeout=60, what="frames")
        # From the camera list's request to the first frame's, as nginx logged them.
        started = [line.split(" ", 1) for line in server.lines()[logged:]]
        listed = next(float(t) for t, r in started if "/?username=" in r)
        first = next(float(t) for t, r in started if ".jpg" in r)
        result["first_frame_after_list_ms"] = (first - listed) * 1000.0
        time.sleep(2)
        if wait_log and os.path.exists(wait_log):
            os.truncate(wait_log, 0)
        pid = v.proc.pid
        x_pid = x_server_pid(x)
        beside = FloorRun(floor_x, paced_floor)
        f0, c0, xc0, t0 = server.frames(), cpu_ms(pid), x_cpu_ms(x_pid), time.monotonic()
        time.sleep(seconds)
        f1, c1, xc1, t1 = server.frames(), cpu_ms(pid), x_cpu_ms(x_pid), time.monotonic()
        result["floor"] = beside.result(timeout=seconds + 60)
        frames = f1 - f0
        result["fps"] = frames / (t1 - t0)
        result["cpu_ms_per_frame"] = (c1 - c0) / max(frames, 1)
        result.update(with_x(result["cpu_ms_per_frame"], xc1 - xc0, frames))
        result["peak_rss_mib"] = peak_rss_mib(pid)
        if wait_log:
            # Frames alone paint only after each decode; paints at any moment (the pointer
            # going over the title strip and off it, 50 times a second) show what a paint
            # meets while a frame is being taken in.
            os.truncate(wait_log, 0)
            cx, cy = 40 + 4 + 160, 40 + 4
            moves = []
            for _ in range(int(seconds * 25)):
                moves += ["mousemove", str(cx), str(cy + 8), "sleep", "0.02",
                          "mousemove", str(cx), str(cy + 120), "sleep", "0.02"]
            x.run("xdotool", *moves, timeout=seconds * 4 + 30)
            with open(wait_log) as f:
                waits = [int(line) / 1e6 for line in f if line.strip()]  # ns to ms
            result["paint_wait_ms"] = {"paints": len(waits), "p50": percentile(waits, 50),
                                       "p99": percentile(waits, 99), "max": max(waits or [float("nan")])}
        if case is CASES[0]:
            # Minimized by the window manager: no frames, next to no CPU.
            x.xdotool("windowminimize", v.window_id())
            harness.poll(lambda: "Iconic" in x.xprop(v.window_id(), "WM_STATE"), timeout=10, what="iconic")
            time.sleep(1)
            m0, mx0, mf0 = cpu_ms(pid), x_cpu_ms(x_pid), server.frames()
            time.sleep(10)
            result["minimized_10s"] = {"cpu_ms": cpu_ms(pid) - m0, "x_cpu_ms": x_cpu_ms(x_pid) - mx0,
                                       "frames": server.frames() - mf0}
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=15)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--out", default=os.path.join(HERE, "..", "docs"))
    ap.add_argument("--cases", default="", help="only the cases whose names hold this text")
    ap.add_argument("--painted", action="store_true", help="the viewer paints every frame (OVISTO_PAINT_FRAMES=1)")
    args = ap.parse_args()
    cases = [c for c in CASES if args.cases in c["name"]]
    build = os.path.abspath(args.build)
    out_dir = os.path.abspath(args.out)
    os.makedirs(out_dir, exist_ok=True)
    harness.OVISTO_BIN = os.environ.get("OVISTO_BIN", os.path.join(build, "ovisto"))

    root = tempfile.mkdtemp(prefix="ovisto-frames-")
    os.chmod(root, 0o755)
    rounds = []
    try:
        make_frames(root, sorted({c["frame"] for c in cases}))
        with harness.XSession() as x, harness.XSession(window_manager=False) as floor_x, Nginx(root) as server:
            for round_number in range(args.rounds):
                measured = []
                for case in cases:
                    w, h = case["frame"]
                    url = f"http://127.0.0.1:{server.port}/frame_{w}x{h}.jpg?camera=1&size=0"
                    seconds = min(args.seconds, 5)
                    free = floor(floor_x, floor_command(build, url, case, seconds), seconds)
                    viewer = run_viewer_case(x, floor_x, server, root, case, args.seconds,
                                             floor_command(build, url, case, args.seconds, period_ms(case["freq"])),
                                             painted=args.painted)
                    base = viewer.pop("floor")
                    measured.append({
                        "case": case, "floor": base, "free_floor": free, "viewer": viewer,
                        "ratio": viewer["cpu_ms_per_frame"] / base["cpu_ms_per_frame"],
                        "free_ratio": viewer["cpu_ms_per_frame"] / free["cpu_ms_per_frame"],
                        "x_ratio": viewer["with_x_ms_per_frame"] / base["with_x_ms_per_frame"],
                        "free_x_ratio": viewer["with_x_ms_per_frame"] / free["with_x_ms_per_frame"]})
                rounds.append(measured)
                print(f"round {round_number + 1}: machine {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}"
                      + (", frames painted" if args.painted else ""))
                for m in measured:
                    c, v, b, fb = m["case"], m["viewer"], m["floor"], m["free_floor"]
                    line = (f"  {c['name']:38s} {v['fps']:6.1f} frames/s  {v['cpu_ms_per_frame']:6.2f} ms/frame"
                            f"  floor {b['cpu_ms_per_frame']:6.2f} ms at {b['width']}x{b['height']}"
                            f" every {period_ms(c['freq'])} ms"
                            f"  ratio {m['ratio']:.2f} (target <= {c['target']})"
                            f"  peak RSS {v['peak_rss_mib']:.1f} MiB")
                    print(line)
                    print(f"  {'':38s} floor run flat out {fb['cpu_ms_per_frame']:.2f} ms: ratio {m['free_ratio']:.2f}")
                    print(f"  {'':38s} with the X server: viewer {v['cpu_ms_per_frame']:.2f} + {v['x_cpu_ms_per_frame']:.2f}"
                          f" = {v['with_x_ms_per_frame']:.2f} ms, floor {b['cpu_ms_per_frame']:.2f}"
                          f" + {b['x_cpu_ms_per_frame']:.2f} = {b['with_x_ms_per_frame']:.2f} ms: ratio {m['x_ratio']:.2f};"
                          f" flat out {fb['with_x_ms_per_frame']:.2f} ms: ratio {m['free_x_ratio']:.2f}")
                    print(f"  {'':38s} first frame request {v['first_frame_after_list_ms']:.0f} ms after the camera list's")
                    if "paint_wait_ms" in v:
                        p = v["paint_wait_ms"]
                        print(f"  {'':38s} paint's wait for frameLock over {p['paints']} paints: p50 {p['p50']:.3f} ms,"
                              f" p99 {p['p99']:.3f} ms, max {p['max']:.3f} ms (target p99 <= 1 ms)")
                    if "minimized_10s" in v:
                        mz = v["minimized_10s"]
                        print(f"  {'':38s} minimized for 10 s: {mz['frames']} frames requested, {mz['cpu_ms']:.0f} ms CPU"
                              f" (X server {mz['x_cpu_ms']:.0f} ms)")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    # The chart shows the median of the rounds and their range; the JSON keeps every one.
    chart = []
    def spread(key, i):
        values = sorted(r[i][key] for r in rounds)
        entry = {"ratio": values[len(values) // 2]}
        if len(values) > 1:
            entry.update(low=values[0], high=values[-1])
        return entry

    for i, case in enumerate(cases):
        entry = {"name": case["name"].replace(", ", "\n", 1), "target": case["target"], **spread("ratio", i),
                 "free": spread("free_ratio", i), "x": spread("x_ratio", i), "free_x": spread("free_x_ratio", i)}
        chart.append(entry)
    summary = {
        "ratios": chart,
        "rounds": [[{"name": m["case"]["name"], "ratio": m["ratio"], "x_ratio": m["x_ratio"], "floor": m["floor"],
                     "free_ratio": m["free_ratio"], "free_x_ratio": m["free_x_ratio"], "free_floor": m["free_floor"],
                     "viewer": m["viewer"]} for m in r] for r in rounds],
        "load": os.getloadavg()[0],
        "frames_painted": args.painted,
    }
    with open(os.path.join(out_dir, "frame_rate.json"), "w") as f:
        json.dump(summary, f, indent=1)
    plots.ratios(summary["ratios"], os.path.join(out_dir, "frame_ratios.png"))
    print(f"results in {out_dir}/frame_rate.json, chart in {out_dir}/frame_ratios.png")


if __name__ == "__main__":
    main()
