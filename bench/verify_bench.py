#!/usr/bin/env python3
"""Verification speed against the machine's limit, as ratios measured in one run.

Generates an installation of 10,000 files / 1 GiB, publishes manifests for it
(with the gzip'd copies the publisher writes), serves them from nginx as the
operators' site does (gzip_static), then times `launcher-cli verify` against
`find | xargs -P2 openssl dgst -sha256` on the same tree (page cache warm for
both), and reads the 10,000-entry manifest with manifest_read_bench.
"""
import gzip
import hashlib
import json
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from figures import machine, record

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "support"))
from nginx_site import Nginx, free_port  # noqa: E402

FILES = int(os.environ.get("BENCH_FILES", 10_000))
TOTAL_BYTES = int(os.environ.get("BENCH_BYTES", 1 << 30))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", 3))
# The cores the launcher and the reference are held to ("0,1"); the server keeps the others.
CORES = os.environ.get("BENCH_CORES")
PINNED = ["taskset", "-c", CORES] if CORES else []


def generate(tree):
    rng = random.Random(20261215)
    # Mostly small files with a few large ones, like game data.
    weights = [rng.paretovariate(1.2) for _ in range(FILES)]
    scale = TOTAL_BYTES / sum(weights)
    entries = []
    block = rng.randbytes(1 << 20)
    for i, weight in enumerate(weights):
        size = max(1, int(weight * scale))
        rel = f"data/d{i % 97:02d}/f{i:05d}.bin"
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        digest = hashlib.sha256()
        with open(path, "wb") as out:
            written = 0
            salt = i.to_bytes(8, "little")
            while written < size:
                piece = (salt + block)[: size - written]
                out.write(piece)
                digest.update(piece)
                written += len(piece)
        entries.append({"localfile": rel, "packedhash": hashlib.sha256(rel.encode()).hexdigest(), "packedsize": size,
                        "url": f"packages/{rel}.lzma", "unpackedhash": digest.hexdigest(), "unpackedsize": size})
    return entries


def timed(command, env=None):
    start = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, shell=isinstance(command, str))
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 3):
        sys.exit(f"{command} failed: {result.stderr.decode()}")
    return elapsed, before


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    work = tempfile.mkdtemp(prefix="verify-bench-")
    server = None
    try:
        home = os.path.join(work, "home")
        tree = os.path.join(home, ".config", "ZentarvikLauncher")
        dist = os.path.join(work, "dist")
        os.makedirs(tree)
        os.makedirs(dist)
        print(f"generating {FILES} files, {TOTAL_BYTES >> 20} MiB ...", flush=True)
        entries = generate(tree)
        client = {"revision": 1, "version": "bench", "executable": entries[0]["localfile"], "files": entries}
        for name, document in (("client.linux.json", client),
                               ("assets.linux.json", {"version": 1, "files": [entries[0]]})):
            text = json.dumps(document).encode()
            with open(os.path.join(dist, name), "wb") as out:
                out.write(text)
            with open(os.path.join(dist, name + ".gz"), "wb") as out:
                out.write(gzip.compress(text, 6))

        port = free_port()
        server = Nginx(work, f"server {{\n listen 127.0.0.1:{port};\n root {dist};\n gzip_static on;\n}}\n")
        server.wait_for(port)
        url = f"http://127.0.0.1:{port}/"
        with open(os.path.join(tree, "config.toml"), "w") as out:
            out.write(f"base_url = '{url}'\n")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_CACHE_HOME", None)

        launcher = PINNED + [f"{build}/launcher-cli", "verify"]
        # Enough files to each openssl that its own start does not decide a tree of small files.
        per_process = max(64, FILES // 200)
        reference = f"{' '.join(PINNED)} find {tree}/data -type f -print0 | {' '.join(PINNED)} xargs -0 -P2 -n {per_process} openssl dgst -sha256"
        timed(reference)  # warm the page cache
        ours, theirs = [], []
        for _ in range(ROUNDS):
            ours.append(timed(launcher, env)[0])
            theirs.append(timed(reference)[0])
        # Peak RSS of the launcher alone, in a process of its own.
        rss = subprocess.run(PINNED + ["/usr/bin/time", "-f", "%M", f"{build}/launcher-cli", "verify"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True).stderr.strip().splitlines()[-1]

        bench = subprocess.run([f"{build}/bench/manifest_read_bench", f"--manifest={dist}/client.linux.json",
                                "--benchmark_format=json"], capture_output=True, text=True, check=True)
        read_ms = json.loads(bench.stdout)["benchmarks"][0]["real_time"]

        our_time, their_time = statistics.median(ours), statistics.median(theirs)
        print(f"launcher-cli verify:          {our_time:.3f} s (median of {ROUNDS})")
        print(f"find|xargs -P2 openssl dgst:  {their_time:.3f} s (median of {ROUNDS})")
        print(f"ratio verify / openssl:       {our_time / their_time:.3f}  (target <= 1.15)")
        print(f"launcher-cli verify peak RSS: {int(rss) / 1024:.1f} MiB  (target < 64)")
        print(f"reading the {FILES}-entry manifest: {read_ms:.2f} ms = {read_ms / 1000 / our_time * 100:.2f}% of verification  (target < 3%)")
        manifests = sum(os.path.getsize(os.path.join(dist, name)) for name in ("client.linux.json", "assets.linux.json"))
        peak = int(rss) * 1024
        print(f"peak RSS / the manifests' size: {peak / manifests:.2f}  ({peak / 1e6:.0f} MB for {manifests / 1e6:.0f} MB)")
        where = machine(len(CORES.split(",")) if CORES else None)
        large = FILES >= 100_000
        label = f"{FILES:,} entries, {TOTAL_BYTES >> 20} MiB installed"
        record(f"{label}: `verify` / `find \\| xargs -P2 openssl dgst`", f"{our_time / their_time:.2f}×",
               "1.2×" if large else "1.15×", where)
        record(f"{label}: `verify`'s peak memory", f"{int(rss) / 1024:.0f} MiB, {peak / manifests:.1f}× the "
               f"manifests ({manifests / 1e6:.0f} MB)", "2× the manifests" if large else "64 MiB", where)
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
