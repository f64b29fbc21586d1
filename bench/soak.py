"""Long run: the viewer against the demo server at 10 frames a second with camera switching,
the server restarted every minute. Resident memory and CPU are recorded once a minute into
a CSV file and a plot (bench/plots.py); a leak or a growth trend fails the run (exit code 1), and so
does a minute in which no frame came back after the restart.

    python3 bench/soak.py [--minutes 60] [--build build] [--out bench/out]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import plots  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / CLK_TCK


def slope_per_hour(xs, ys):
    n = len(xs)
    if n < 2:
        return 0.0
    mx, my = sum(xs) / n, sum(ys) / n
    var = sum((x - mx) ** 2 for x in xs)
    if var == 0:
        return 0.0
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var * 60.0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--out", default=os.path.join(here, "out"))
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    harness.OVISTO_BIN = os.environ.get("OVISTO_BIN", os.path.join(build, "ovisto"))
    harness.DEMO_SERVER = os.environ.get("OVISTO_DEMO_SERVER",
                                         os.path.join(build, "tools", "demo-server", "ovisto-demo-server"))
    os.makedirs(args.out, exist_ok=True)
    csv_path = os.path.join(args.out, "soak.csv")
    png_path = os.path.join(args.out, "soak.png")

    port = harness.free_port()
    samples = []  # (minute, rss KiB, cpu % of one core, frames in that minute)
    failures = []
    with harness.XSession(tray=True) as x:
        server = harness.DemoServer(cameras=3, port=port).__enter__()
        config = {"host": "127.0.0.1", "port": port, "freq": 10, "switching_time": 5000, "alwaystop": False}
        with harness.Viewer(x, config=config) as v:
            v.window_id()
            harness.poll(lambda: server.frames() > 5, timeout=60, what="the first frames")
            pid = v.proc.pid
            last_cpu, last_t = cpu_ms(pid), time.monotonic()
            with open(csv_path, "w") as csv:
                csv.write("minute,rss_kib,cpu_percent,frames\n")
                for minute in range(1, args.minutes + 1):
                    # The server restarts on the same port at the start of every minute; the
                    # viewer must find it again by itself.
                    server.__exit__(None, None, None)
                    time.sleep(1)
                    server = harness.DemoServer(cameras=3, port=port).__enter__()
                    time.sleep(59)
                    check_alive = v.proc.poll()
                    if check_alive is not None:
                        failures.append(f"the viewer exited with {check_alive} in minute {minute}")
                        break
                    frames = server.frames()
                    now_cpu, now_t = cpu_ms(pid), time.monotonic()
                    cpu = (now_cpu - last_cpu) / ((now_t - last_t) * 1000.0) * 100.0
                    last_cpu, last_t = now_cpu, now_t
                    rss = rss_kib(pid)
                    samples.append((minute, rss, cpu, frames))
                    csv.write(f"{minute},{rss},{cpu:.2f},{frames}\n")
                    csv.flush()
                    print(f"minute {minute:3d}: rss {rss / 1024:.1f} MiB, cpu {cpu:.2f} %, frames {frames}", flush=True)
                    if frames == 0:
                        failures.append(f"no frames came back after the restart in minute {minute}")
        server.__exit__(None, None, None)

    if len(samples) >= 2:
        plots.soak(samples, png_path)
    # A trend, not noise: after a warm-up of a sixth of the run, memory may not grow by more
    # than 2 MiB an hour, and the last third may not sit 10 % above the first.
    steady = [s for s in samples if s[0] > max(2, args.minutes // 6)]
    if len(steady) >= 3:
        growth = slope_per_hour([s[0] for s in steady], [s[1] / 1024.0 for s in steady])
        third = max(1, len(steady) // 3)
        first = sum(s[1] for s in steady[:third]) / third
        last = sum(s[1] for s in steady[-third:]) / third
        print(f"resident memory trend: {growth:+.2f} MiB/hour; first third {first / 1024:.1f} MiB, "
              f"last third {last / 1024:.1f} MiB")
        if growth > 2.0 or last > first * 1.10:
            failures.append(f"memory grows: {growth:+.2f} MiB/hour")
    print(f"samples in {csv_path}, plot in {png_path}")
    if failures:
        for f in failures:
            print("FAILED:", f)
        sys.exit(1)
    print("soak passed")


if __name__ == "__main__":
    main()
