"""The running viewer at 100 frames a second with 640x480 frames against the demo server.

Reports frames shown per second (the demo server counts the frames it sends; each one is
decoded and painted), the viewer's CPU milliseconds per frame beside the floor of
fetch_bench (a bare libcurl keep-alive loop plus the same libjpeg decode), and what the
viewer does while its window is hidden (CPU and thread wake-ups).

    python3 bench/frame_rate.py [--seconds 20] [--build build]
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / CLK_TCK


def wakeups(pid):
    """Context switches of all threads of the process so far."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def floor_cpu_ms(build):
    exe = os.path.join(build, "bench", "fetch_bench")
    if not os.path.exists(exe):
        return None
    env = dict(os.environ, OVISTO_DEMO_SERVER=harness.DEMO_SERVER, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([exe, "--benchmark_filter=BM_Floor", "--benchmark_format=json",
                        "--benchmark_min_time=2"], capture_output=True, text=True, env=env)
    try:
        data = json.loads(r.stdout)
    except json.JSONDecodeError:
        return None
    for b in data["benchmarks"]:
        if b["name"].startswith("BM_Floor"):
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
            return b["cpu_time"] * scale
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    harness.OVISTO_BIN = os.environ.get("OVISTO_BIN", os.path.join(build, "ovisto"))
    harness.DEMO_SERVER = os.environ.get("OVISTO_DEMO_SERVER",
                                         os.path.join(build, "tools", "demo-server", "ovisto-demo-server"))

    with harness.XSession(tray=True) as x, harness.DemoServer(cameras=2, extra_args=["--threads", "2"]) as server:
        config = {"host": "127.0.0.1", "port": server.port, "freq": 100, "maxSize": True,
                  "width": 648, "height": 488, "alwaystop": False}
        with harness.Viewer(x, config=config) as v:
            v.window_id()
            harness.poll(lambda: server.frames() > 50, timeout=30, what="frames")
            time.sleep(2)
            pid = v.proc.pid
            f0, c0, t0 = server.frames(), cpu_ms(pid), time.monotonic()
            time.sleep(args.seconds)
            f1, c1, t1 = server.frames(), cpu_ms(pid), time.monotonic()
            frames = f1 - f0
            fps = frames / (t1 - t0)
            per_frame = (c1 - c0) / max(frames, 1)

            # Hidden: the hotkey hides the window and stops the frame timer.
            x.xdotool("key", "ctrl+q")
            harness.poll(lambda: not v.is_mapped(), timeout=10, what="the window to hide")
            time.sleep(2)
            h0, w0, hf0 = cpu_ms(pid), wakeups(pid), server.frames()
            time.sleep(10)
            h1, w1, hf1 = cpu_ms(pid), wakeups(pid), server.frames()

    floor = floor_cpu_ms(build)
    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}")
    print(f"shown: {fps:.1f} frames/s of the 100 the timer allows ({frames} in {t1 - t0:.1f} s)")
    if floor:
        print(f"CPU per frame: {per_frame:.2f} ms; floor {floor:.2f} ms; ratio {per_frame / floor:.2f}")
    else:
        print(f"CPU per frame: {per_frame:.2f} ms (floor not measured: build bench/fetch_bench)")
    print(f"hidden for 10 s: {h1 - h0:.0f} ms CPU, {w1 - w0} context switches, {hf1 - hf0} frames requested")


if __name__ == "__main__":
    main()
