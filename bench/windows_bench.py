#!/usr/bin/env python3
"""The Windows build under Wine against the Linux build, as ratios measured in one run.

Usage: windows_bench.py LINUX_BUILD WINDOWS_BUILD   (run inside an X server: xvfb-run)

One distribution (300 files / 64 MiB unpacked, mixed sizes) published for both
systems and served on 127.0.0.1; each build installs it (`update`, parallel 8),
updates again with nothing to do, and verifies it (`verify`). Wine's own start
is part of what a player waits for, so it is part of the Windows times; its
server is kept running, as it is on a desktop.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "windows"))
from wine_support import Server, roaming_folder, wine  # noqa: E402
from figures import record  # noqa: E402

FILES = int(os.environ.get("BENCH_FILES", 300))
TOTAL = int(os.environ.get("BENCH_BYTES", 64 << 20))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", 3))
APP = "ZentarvikBench"


def generate(root):
    rng = random.Random(11)
    block = bytes(48 + (b & 15) for b in rng.randbytes(4 << 20))
    weights = [rng.paretovariate(1.3) for _ in range(FILES)]
    scale = TOTAL / sum(weights)
    (root / "client" / "bin").mkdir(parents=True)
    (root / "client" / "bin" / "client.exe").write_bytes(b"client")
    # What the launcher needs to start a client: the publisher refuses a client without it.
    (root / "client" / "modules").mkdir()
    for name in ("init.lua", "modules/game.lua"):
        (root / "client" / name).write_bytes(b"")
    for i, weight in enumerate(weights):
        path = root / "assets" / "data" / f"d{i % 20:02d}" / f"f{i:04d}.bin"
        path.parent.mkdir(parents=True, exist_ok=True)
        size = max(1, int(weight * scale))
        start = rng.randrange(len(block) // 2)
        path.write_bytes((block[start:] * (size // (len(block) - start) + 1))[:size])


def timed(command, **options):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **options)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return elapsed


class LinuxRun:
    def __init__(self, build, work, url):
        self.cli = f"{build}/launcher-cli"
        self.home = work / "linux-home"
        config = self.home / ".config" / APP
        config.mkdir(parents=True)
        (config / "config.toml").write_text(f"base_url = '{url}'\nparallel = 8\ndev = true\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env["HOME"] = str(self.home)
        self.installation = config

    def run(self, command):
        return timed([self.cli, "--app-name", APP, command], env=self.env)


class WineRun:
    def __init__(self, build, url):
        self.cli = f"{build}/launcher-cli.exe"
        self.installation = roaming_folder() / APP
        shutil.rmtree(self.installation, ignore_errors=True)
        self.installation.mkdir(parents=True)
        (self.installation / "config.toml").write_text(f"base_url = '{url}'\nparallel = 8\ndev = true\n")

    def run(self, command):
        return timed(["wine", self.cli, "--app-name", APP, command],
                     env=dict(os.environ, WINEDEBUG="-all"))


def clear_installation(folder):
    for entry in folder.iterdir():
        if entry.name != "config.toml":
            shutil.rmtree(entry) if entry.is_dir() else entry.unlink()


def main():
    linux_build, windows_build = sys.argv[1], sys.argv[2]
    work = Path(tempfile.mkdtemp(prefix="windows-bench-"))
    subprocess.run(["wineserver", "-p"], check=True)
    wine("cmd", "/c", "echo")
    try:
        print(f"generating {FILES} files, {TOTAL >> 20} MiB, and packing them ...", flush=True)
        generate(work / "src")
        for system in ("linux", "windows"):
            subprocess.run([f"{linux_build}/launcher-publish", "build", "--client", str(work / "src" / "client"),
                            "--assets", str(work / "src" / "assets"), "--out", str(work / "site"), "--os", system,
                            "--executable", "bin/client.exe", "--preset", "1"],
                           check=True, stderr=subprocess.DEVNULL)
        server = Server(work / "site")
        runs = {"linux": LinuxRun(linux_build, work, server.url), "wine": WineRun(windows_build, server.url)}
        times = {(name, step): [] for name in runs for step in ("update", "update again", "verify")}
        for _ in range(ROUNDS):
            for name, run in runs.items():
                clear_installation(run.installation)
                times[(name, "update")].append(run.run("update"))
                times[(name, "update again")].append(run.run("update"))
                times[(name, "verify")].append(run.run("verify"))
        server.close()
        print(f"{'step':<14}{'linux s':>10}{'wine s':>10}{'wine/linux':>12}")
        for step in ("update", "update again", "verify"):
            linux = statistics.median(times[("linux", step)])
            windows = statistics.median(times[("wine", step)])
            print(f"{step:<14}{linux:>10.2f}{windows:>10.2f}{windows / linux:>12.2f}")
            record(f"Windows build under Wine / Linux build: {step}, {FILES} files", f"{windows / linux:.1f}×")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(roaming_folder() / APP, ignore_errors=True)
        subprocess.run(["wineserver", "-k"], check=False)


if __name__ == "__main__":
    main()
