#!/usr/bin/env python3
"""The launcher window's cost, each figure beside a floor measured in the same run.

On an X server of its own (Xvfb; WebKitGTK draws with Mesa's software renderer):
1. start -> first real paint (the emblem drawn), against the same engine and
   window host showing a blank page (bench/blank_window): medians of 5, the two
   alternated, each ratio beside the spread of the runs' ratios to the run beside
   them (the machine's pace moves from run to run);
2. start -> ready (the first frame of JOGAR AGORA available, and the end of
   its fade into colour) on an up-to-date installation, read from the same
   captures as the paint (a ready first frame counts as ready);
3. memory at rest: PSS of every process of the launcher (UI, web, network)
   against the blank window's;
4. CPU of all the launcher's processes while the check runs (a server that
   takes 6 s to answer the manifest) and at rest after it, in % of one core;
5. a whole installation in the window (click ATUALIZAR until the install is
   logged) against `launcher-cli update` of the same, from nothing, median of
   3 alternated;
6. ready on a real-size installation (2 GiB in 2,000 files beside the sample)
   against the small one, medians of 3 alternated, warm cache; then the same
   with the page cache dropped before each start (root only), beside `cat`
   of the same files to /dev/null as the disk's floor.

BENCH_WINDOW_PARTS picks sections: "window" (1-5), "real-size" (6); both by default.
"""
import hashlib
import http.server
import json
import operator
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from figures import record

RUNS = int(os.environ.get("BENCH_WINDOW_RUNS", 5))
REAL_FILES = int(os.environ.get("BENCH_WINDOW_REAL_FILES", 2000))
REAL_BYTES = int(os.environ.get("BENCH_WINDOW_REAL_BYTES", 2 << 30))
UPDATE_RUNS = int(os.environ.get("BENCH_WINDOW_UPDATE_RUNS", 3))
ASSETS = int(os.environ.get("BENCH_WINDOW_ASSETS", 1500))
EMBLEM = (175, 225, 120, 120)  # x, y, width, height of a square inside the emblem
BUTTON = (400, 250)            # a plain part of the main button's face
# The red of that part: 160 while the button is unavailable (greyed, 78 % opaque), 200 in the
# first frame it is available (opaque at once, its colour then fades in over 0.2 s), 221 once
# the fade is done.
AVAILABLE_RED, FADED_RED = 185, 218
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def start_xvfb():
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset"],
                              pass_fds=(writer,))
    os.close(writer)
    number = b""
    while not number.endswith(b"\n"):
        number += os.read(reader, 16)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return server


def window_id(title, deadline=60):
    until = time.monotonic() + deadline
    while time.monotonic() < until:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.02)
    raise RuntimeError(f"no window {title}")


class Shot:
    """The window as it shows now, as RGB pixels: one capture read for several conditions."""

    def __init__(self, window):
        data = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"],
                              capture_output=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+\d+\s+255\s", data)
        self.width = int(header.group(1)) if header else 0
        self.pixels = data[header.end():] if header else b""

    def rows(self, x, y, width, height):
        for row in range(y, y + height):
            start = (row * self.width + x) * 3
            yield self.pixels[start:start + width * 3]

    def red(self, x, y):
        row = next(self.rows(x, y, 1, 1))
        return row[0] if row else 0

    def deviation(self, x, y, width, height):
        """Standard deviation (0..1) of a region: the root of the channels' mean variance."""
        pixels = b"".join(self.rows(x, y, width, height))
        if not pixels:
            return 0.0
        variances = []
        for channel in range(3):
            values = pixels[channel::3]
            mean = sum(values) / len(values)
            variances.append(max(sum(map(operator.mul, values, values)) / len(values) - mean * mean, 0))
        return (sum(variances) / 3) ** 0.5 / 255


def first_seen(window, started, conditions, deadline=60):
    """Seconds after `started` of the first capture meeting each condition (name -> test of a Shot).

    Each capture is read for every condition not yet met, so that two things
    drawn in the same frame are seen at the same moment."""
    seen = {}
    until = time.monotonic() + deadline
    while len(seen) < len(conditions) and time.monotonic() < until:
        shot = Shot(window)
        at = time.monotonic() - started
        for name, condition in conditions.items():
            if name not in seen and condition(shot):
                seen[name] = at
        time.sleep(0.01)
    return seen


def wait_for(condition, deadline=60):
    until = time.monotonic() + deadline
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.01)
    return False


def process_tree(root):
    """The process and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_mib(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                total += sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        except OSError:
            pass
    return total / 1024


def cpu_seconds(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except (OSError, IndexError, ValueError):
            pass
    return total


class SlowManifests(http.server.SimpleHTTPRequestHandler):
    delay = 0.0

    def do_GET(self):
        if self.path.endswith(".json") and SlowManifests.delay:
            time.sleep(SlowManifests.delay)
        super().do_GET()

    def log_message(self, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a launcher stopped in the middle of an answer


def serve(folder):
    handler = lambda *args, **kwargs: SlowManifests(*args, directory=folder, **kwargs)  # noqa: E731
    server = QuietServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def home_for(root, name, base_url):
    home = os.path.join(root, name)
    os.makedirs(os.path.join(home, ".config", "ZentarvikLauncher"), exist_ok=True)
    with open(os.path.join(home, ".config", "ZentarvikLauncher", "config.toml"), "w") as config:
        config.write(f"base_url = '{base_url}'\ndev = true\n")
    return home


def run_env(home):
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_CACHE_HOME", None)
    return env


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def traced_steps(process, started):
    """When each start-up step ended, in seconds after `started`, from LAUNCHER_STARTUP_TRACE's lines."""
    steps = {}
    for line in process.stderr.read().splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "startup":
            steps[words[1]] = float(words[2]) - started
    return steps


def traced(argv, env=None):
    return subprocess.Popen(argv, env=dict(env or os.environ, LAUNCHER_STARTUP_TRACE="1"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)


def paired_spread(numerators, denominators):
    """The spread of each run's ratio to the run beside it, to tell a change from the machine's pace."""
    ratios = sorted(n / d for n, d in zip(numerators, denominators))
    if len(ratios) < 4:
        return f"runs {ratios[0]:.2f}-{ratios[-1]:.2f}"
    first, _, third = statistics.quantiles(ratios, n=4)
    return f"middle half of the runs {first:.2f}-{third:.2f}"


def median_steps(runs):
    return {name: statistics.median(run[name] for run in runs if name in run) for name in runs[0]}


def blank_run(build):
    started = time.monotonic()
    process = traced([os.path.join(build, "bench", "blank_window")])
    window = window_id("Blank Window")
    painted = first_seen(window, started, {"painted": lambda shot: abs(shot.red(380, 220) - 0x1e) < 4})["painted"]
    time.sleep(3)
    memory = pss_mib(process.pid)
    stop(process)
    return painted, memory, traced_steps(process, started)


def launcher_run(build, home):
    started = time.monotonic()
    process = traced([os.path.join(build, "ZentarvikLauncher")], run_env(home))
    window = window_id("ZentarvikLauncher Launcher")
    seen = first_seen(window, started, {"painted": lambda shot: shot.deviation(*EMBLEM) > 0.08,
                                        "ready": lambda shot: shot.red(*BUTTON) > AVAILABLE_RED,
                                        "faded": lambda shot: shot.red(*BUTTON) > FADED_RED})
    painted, ready = seen["painted"], (seen["ready"], seen["faded"])
    time.sleep(3)
    memory = pss_mib(process.pid)
    before = cpu_seconds(process.pid)
    time.sleep(10)
    rest = (cpu_seconds(process.pid) - before) / 10 * 100
    stop(process)
    return painted, ready, memory, rest, traced_steps(process, started)


def ready_run(build, home):
    """Seconds from start to the main button's ready face."""
    started = time.monotonic()
    process = traced([os.path.join(build, "ZentarvikLauncher")], run_env(home))
    window = window_id("ZentarvikLauncher Launcher")
    wait_for(lambda: Shot(window).red(*BUTTON) > AVAILABLE_RED, deadline=300)
    ready = time.monotonic() - started
    stop(process)
    return ready


def real_size_installation(work, small_home, small_dist, base_dir):
    """The small installation with REAL_FILES more files (REAL_BYTES in all) and manifests that list them."""
    home = os.path.join(work, "home-real")
    shutil.copytree(small_home, home, symlinks=True)
    tree = os.path.join(home, ".config", "ZentarvikLauncher")
    dist = os.path.join(work, base_dir)
    shutil.copytree(small_dist, dist, symlinks=True)
    with open(os.path.join(dist, "assets.linux.json")) as manifest:
        assets = json.load(manifest)
    block = os.urandom(1 << 20)
    size = REAL_BYTES // REAL_FILES
    paths = []
    for i in range(REAL_FILES):
        rel = f"data/real/d{i % 50:02d}/f{i:05d}.bin"
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        digest = hashlib.sha256()
        with open(path, "wb") as out:
            salt = i.to_bytes(8, "little")
            written = 0
            while written < size:
                piece = (salt + block)[: size - written]
                out.write(piece)
                digest.update(piece)
                written += len(piece)
        paths.append(path)
        assets["files"].append({"localfile": rel, "packedhash": digest.hexdigest(), "packedsize": size,
                                "url": f"packages/{rel}.lzma", "unpackedhash": digest.hexdigest(),
                                "unpackedsize": size})
    with open(os.path.join(dist, "assets.linux.json"), "w") as manifest:
        json.dump(assets, manifest)
    return home, dist, paths


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def real_size_section(build, work, small_home, dist):
    print(f"generating a real-size installation: {REAL_FILES} more files, {REAL_BYTES >> 20} MiB ...", flush=True)
    big_home, big_dist, paths = real_size_installation(work, small_home, dist, "dist-real")
    big_server, big_url = serve(big_dist)
    with open(os.path.join(big_home, ".config", "ZentarvikLauncher", "config.toml"), "w") as config:
        config.write(f"base_url = '{big_url}'\ndev = true\n")
    ready_run(build, big_home)  # the page cache warm for both
    ready_run(build, small_home)
    small, big = [], []
    for _ in range(3):
        small.append(ready_run(build, small_home))
        big.append(ready_run(build, big_home))
    small_ready, big_ready = statistics.median(small), statistics.median(big)
    print(f"ready, warm cache: {REAL_BYTES >> 20} MiB in {REAL_FILES} files {big_ready:.2f} s   small installation "
          f"{small_ready:.2f} s   ratio {big_ready / small_ready:.2f}")
    record(f"window ready, real size ({REAL_BYTES >> 20} MiB) warm / small installation",
           f"{big_ready / small_ready:.2f}×", "1.1×")
    if os.geteuid() == 0:
        small, big, floor = [], [], []
        for _ in range(3):
            drop_caches()
            small.append(ready_run(build, small_home))
            drop_caches()
            big.append(ready_run(build, big_home))
            drop_caches()
            started = time.monotonic()
            subprocess.run(["xargs", "-0", "cat"], input=b"\0".join(p.encode() for p in paths), check=True,
                           stdout=subprocess.DEVNULL)
            floor.append(time.monotonic() - started)
        print(f"ready, page cache dropped: real size {statistics.median(big):.2f} s   small "
              f"{statistics.median(small):.2f} s   cat of the same files {statistics.median(floor):.2f} s (the disk's "
              f"floor); ratio to the floor {statistics.median(big) / statistics.median(floor):.2f}")
        record("window ready, real size cold / `cat` of the same files",
               f"{statistics.median(big) / statistics.median(floor):.2f}×", "1.1×")
    else:
        print("ready, page cache dropped: skipped (dropping the page cache needs root)")
    big_server.shutdown()


def checking_cpu(build, home, seconds=6.0):
    SlowManifests.delay = seconds
    process = subprocess.Popen([os.path.join(build, "ZentarvikLauncher")], env=run_env(home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = window_id("ZentarvikLauncher Launcher")
    wait_for(lambda: Shot(window).deviation(*EMBLEM) > 0.08)
    time.sleep(1)
    before = cpu_seconds(process.pid)
    time.sleep(seconds - 2)
    used = (cpu_seconds(process.pid) - before) / (seconds - 2) * 100
    SlowManifests.delay = 0
    stop(process)
    return used


def windowed_update(build, home):
    log = os.path.join(home, ".cache", "ZentarvikLauncher", "launcher.log")
    process = subprocess.Popen([os.path.join(build, "ZentarvikLauncher")], env=run_env(home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = window_id("ZentarvikLauncher Launcher")
    wait_for(lambda: Shot(window).red(*BUTTON) > AVAILABLE_RED)
    started = time.monotonic()
    subprocess.run(["xdotool", "mousemove", "--window", window, str(BUTTON[0]), str(BUTTON[1]), "click", "1"])
    wait_for(lambda: "Transactional update installed successfully" in open(log, errors="replace").read(), 600)
    elapsed = time.monotonic() - started
    stop(process)
    return elapsed


def headless_update(build, home):
    started = time.monotonic()
    subprocess.run([os.path.join(build, "launcher-cli"), "update"], env=run_env(home), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    xvfb = start_xvfb()
    work = tempfile.mkdtemp(prefix="window-bench-")
    try:
        sample = os.path.join(work, "sample")
        dist = os.path.join(work, "dist")
        for revision in (1,):
            subprocess.run([os.path.join(build, "launcher-sample"), "--out", f"{sample}{revision}", "--client-program",
                            os.path.join(build, "sample_client"), "--assets", str(ASSETS), "--revision",
                            str(revision)], check=True, stdout=subprocess.DEVNULL)
        publish = lambda revision: subprocess.run(  # noqa: E731
            [os.path.join(build, "launcher-publish"), "build", "--client", f"{sample}{revision}/client", "--assets",
             f"{sample}{revision}/assets", "--out", dist, "--revision", str(revision)], check=True,
            stdout=subprocess.DEVNULL)
        publish(1)
        server, base_url = serve(dist)

        home = home_for(work, "home", base_url)
        subprocess.run([os.path.join(build, "launcher-cli"), "update"], env=run_env(home), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parts = os.environ.get("BENCH_WINDOW_PARTS", "window,real-size").split(",")
        if "real-size" in parts:
            real_size_section(build, work, home, dist)
        if "window" not in parts:
            return
        # Alternated, so that a change in the machine's pace moves both sides alike.
        blank, runs = [], []
        for _ in range(RUNS):
            blank.append(blank_run(build))
            runs.append(launcher_run(build, home))
        checking = checking_cpu(build, home)

        blank_paint = statistics.median(b[0] for b in blank)
        blank_memory = statistics.median(b[1] for b in blank)
        paint = statistics.median(r[0] for r in runs)
        ready = statistics.median(r[1][0] for r in runs)
        faded = statistics.median(r[1][1] for r in runs)
        memory = statistics.median(r[2] for r in runs)
        rest = statistics.median(r[3] for r in runs)
        shown = lambda steps: "   ".join(f"{name} {at:.2f}" for name, at in steps.items())  # noqa: E731
        print(f"start-up steps, s from start (median):\n  launcher     {shown(median_steps([r[4] for r in runs]))}"
              f"   emblem shown {paint:.2f}   ready {ready:.2f}\n"
              f"  blank page   {shown(median_steps([b[2] for b in blank]))}   shown {blank_paint:.2f}")
        blank_paints = [b[0] for b in blank]
        print(f"first paint:     {paint:.2f} s   blank page {blank_paint:.2f} s   ratio {paint / blank_paint:.2f}"
              f" ({paired_spread([r[0] for r in runs], blank_paints)})   (goal <= 1.2)")
        print(f"ready:           {ready:.2f} s   blank page's first paint {blank_paint:.2f} s   ratio"
              f" {ready / blank_paint:.2f} ({paired_spread([r[1][0] for r in runs], blank_paints)})"
              f"   (goal <= 1.3, up-to-date installation)")
        print(f"  its fade done: {faded:.2f} s   ratio {faded / blank_paint:.2f}")
        print(f"memory at rest:  {memory:.0f} MiB PSS   blank page {blank_memory:.0f} MiB   ratio"
              f" {memory / blank_memory:.2f}   (goal <= 1.25)")
        print(f"CPU at rest:     {rest:.1f}% of one core   while checking {checking:.1f}%   (goal <= 5%)")
        record("window: first paint / blank page's", f"{paint / blank_paint:.2f}× "
               f"({paired_spread([r[0] for r in runs], blank_paints)})", "1.2×")
        record("window: ready / blank page's first paint", f"{ready / blank_paint:.2f}× "
               f"({paired_spread([r[1][0] for r in runs], blank_paints)})", "1.3×")
        record("window: memory at rest / blank page's", f"{memory / blank_memory:.2f}×", "1.25×")
        record("window: CPU while checking", f"{checking:.1f} % of a core", "5 %")

        # The update: a whole installation, in the window and headless, alternated.
        windowed, headless = [], []
        for run in range(UPDATE_RUNS):
            windowed.append(windowed_update(build, home_for(work, f"update-window-{run}", base_url)))
            headless.append(headless_update(build, home_for(work, f"update-cli-{run}", base_url)))
        spread = paired_spread(windowed, headless)
        windowed, headless = statistics.median(windowed), statistics.median(headless)
        print(f"update:          window {windowed:.2f} s   launcher-cli {headless:.2f} s   ratio"
              f" {windowed / headless:.2f} ({spread})   (goal <= 1.1)")
        record("window: installation / `launcher-cli update`", f"{windowed / headless:.2f}× ({spread})", "1.1×")
        server.shutdown()
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
