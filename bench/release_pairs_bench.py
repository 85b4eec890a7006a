#!/usr/bin/env python3
"""Patches on real releases no one here wrote: two versions of each of three
Debian packages (whichever two the registry offers, fetched with
`apt-get download` and kept in BENCH_PAIRS_CACHE), unpacked and published one
after the other into one folder, a player updating from the first to the
second. Publisher and launcher on two cores.

For each pair:
- the bytes the player's update fetched (patches and packages, the manifests
  apart, compressed as nginx's gzip_static sends them), against the best per
  file of `bsdiff`, `zstd -19 --long=31 --patch-from` and `xdelta3 -9` (a new
  file counts its package on both sides);
- the manifests' compressed size against their raw size;
- the publisher's build of the second release with patches against one with
  `--patch-history 0`, and its peak memory;
- the launcher's update against the same update from whole files (the
  median of three each, alternated), and its peak memory besides the mapped
  files (the most anonymous memory it held).

Usage: release_pairs_bench.py BUILD_DIR. BENCH_PAIRS_PUBLISH: another
build's launcher-publish (an earlier one, for before and after);
BENCH_PAIRS: the packages, comma-separated.
"""
import concurrent.futures
import functools
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from nginx_site import Nginx, free_port  # noqa: E402
from update_bench import home_for  # noqa: E402
from figures import machine, record  # noqa: E402

PAIRS = os.environ.get("BENCH_PAIRS", "libwebkit2gtk-4.1-0,chromium,firefox-esr").split(",")
# BENCH_PAIRS_CORES: the two cores publisher and launcher run on ("0,1").
TWO_CORES = ["taskset", "-c", os.environ.get("BENCH_PAIRS_CORES", "0,1")]
GOAL_PATCHES, GOAL_MANIFESTS, GOAL_BUILD, GOAL_BUILD_MEMORY = 1.05, 0.35, 2.0, 2 << 30
GOAL_UPDATE_MEMORY = 64 << 20
ROUNDS = 3


def offered_versions(package):
    """Every version the registry offers for the package, oldest first."""
    lines = subprocess.run(["apt-cache", "madison", package], capture_output=True, text=True, check=True).stdout
    versions = sorted({line.split("|")[1].strip() for line in lines.splitlines() if "|" in line},
                      key=functools.cmp_to_key(lambda a, b: -1 if subprocess.run(
                          ["dpkg", "--compare-versions", a, "lt", b]).returncode == 0 else 1))
    return versions


def unpacked(cache, package, version):
    """The package's files at that version, downloaded and unpacked once."""
    folder = os.path.join(cache, f"{package}_{version}")
    if not os.path.isdir(folder):
        downloads = os.path.join(cache, "downloads")
        os.makedirs(downloads, exist_ok=True)
        subprocess.run(["apt-get", "download", "-q", f"{package}={version}"], cwd=downloads, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deb = next(os.path.join(downloads, name) for name in os.listdir(downloads)
                   if name.startswith(f"{package}_{version.split(':')[-1]}_") and name.endswith(".deb"))
        subprocess.run(["dpkg-deb", "-x", deb, folder + ".part"], check=True)
        os.rename(folder + ".part", folder)
    return folder


def client_stub(folder):
    """What the publisher needs of a client beside the package's files."""
    for name, data in (("bin/otclient", "#!/bin/sh\n"), ("init.lua", "print(1)\n"), ("modules/game.lua", "return {}\n"),
                       ("data/readme", "the package's files are the assets\n")):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(data)
    return folder


def timed(command, env=None):
    """Wall seconds and peak RSS (bytes) of a command."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{command} failed: {result.stderr[-2000:]}")
    return time.perf_counter() - start, int(result.stderr.strip().splitlines()[-1]) * 1024


def timed_with_anonymous_peak(command, env):
    """Wall seconds, and the most anonymous memory (RssAnon) the process held, sampled every 10 ms."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                for line in status:
                    if line.startswith("RssAnon:"):
                        peak = max(peak, int(line.split()[1]) * 1024)
        except OSError:
            pass
        time.sleep(0.01)
    if process.returncode != 0:
        sys.exit(f"{command} failed: {process.stderr.read().decode()[-2000:]}")
    return time.perf_counter() - start, peak


def manifest_entries(dist):
    entries = {}
    for name in ("client.linux.json", "assets.linux.json"):
        with open(os.path.join(dist, name)) as manifest:
            for entry in json.load(manifest)["files"]:
                entries[entry["localfile"]] = entry
    return entries


def hand_made_best(old, new, scratch):
    """The smallest of the three tools' deltas from `old` to `new`, and each one's size."""
    sizes = {}
    for tool, command in (("bsdiff", ["bsdiff", old, new, "{out}"]),
                          ("zstd", ["zstd", "-q", "-f", "-19", "--long=31", "-T1", f"--patch-from={old}", new, "-o",
                                    "{out}"]),
                          # -D -R: the bytes themselves, not a recompressed copy of a gzip'd file's content
                          ("xdelta3", ["xdelta3", "-9", "-D", "-R", "-f", "-e", "-s", old, new, "{out}"])):
        out = os.path.join(scratch, f"{tool}-{hashlib.sha256((old + new).encode()).hexdigest()[:16]}")
        subprocess.run([part.replace("{out}", out) for part in command], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        sizes[tool] = os.path.getsize(out)
        os.remove(out)
    return min(sizes.values()), sizes


class ReferenceCache:
    """The hand-made deltas' sizes by the two versions' hashes: bsdiff takes minutes on a browser."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        try:
            with open(path) as cached:
                self.sizes = json.load(cached)
        except (OSError, ValueError):
            self.sizes = {}

    def best(self, old, new, old_hash, new_hash, scratch):
        key = f"{old_hash}-{new_hash}"
        with self.lock:
            if key in self.sizes:
                return self.sizes[key]
        best, each = hand_made_best(old, new, scratch)
        with self.lock:
            self.sizes[key] = best
            with open(self.path, "w") as out:
                json.dump(self.sizes, out)
        print(f"  hand-made {os.path.basename(new)}: {each}", flush=True)
        return best


def fetched_bytes(server, since):
    """Bytes of packages and patches, and of everything else, the server sent after `since`."""
    content = other = 0
    for path, _, rest in server.requests()[since:]:
        sent = int(rest.split()[2])
        if path.startswith(("/packages/", "/patches/")):
            content += sent
        else:
            other += sent
    return content, other


def bench_pair(build, publish, package, cache, references, work):
    versions = offered_versions(package)
    if len(versions) < 2:
        print(f"== {package}: the registry offers one version ({versions}), no pair")
        return
    first, second = versions[0], versions[-1]
    old_tree, new_tree = unpacked(cache, package, first), unpacked(cache, package, second)
    root = os.path.join(work, package)
    client = client_stub(os.path.join(root, "client"))
    dist, whole = os.path.join(root, "dist"), os.path.join(root, "whole")
    publish_command = [*TWO_CORES, publish, "build", "--client", client, "--out"]
    subprocess.run([*publish_command, dist, "--assets", old_tree, "--revision", "1"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.copytree(dist, whole, symlinks=True)
    old_entries = manifest_entries(dist)

    port = free_port()
    server = Nginx(root, f"server {{\n listen 127.0.0.1:{port};\n root {dist};\n gzip_static on;\n}}\n"
                         f"server {{\n listen 127.0.0.1:{port + 1};\n root {whole};\n gzip_static on;\n}}\n")
    server.wait_for(port)
    server.wait_for(port + 1)
    cli = [*TWO_CORES, f"{build}/launcher-cli", "update"]
    homes = {}
    for label, url in (("patched", f"http://127.0.0.1:{port}/"), ("whole", f"http://127.0.0.1:{port + 1}/")):
        homes[label], _ = home_for(root, f"home-{label}", url)
        subprocess.run(cli, env=homes[label], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.copytree(homes[label]["HOME"], homes[label]["HOME"] + ".first", symlinks=True)

    build_with, build_memory = timed([*publish_command, dist, "--assets", new_tree, "--revision", "2"])
    build_without, _ = timed([*publish_command, whole, "--assets", new_tree, "--revision", "2", "--patch-history", "0"])

    # Each update from the first release, alternated, three times: the median of each.
    times = {"patched": [], "whole": []}
    update_memory = ours = manifests_sent = 0
    for _ in range(ROUNDS):
        for label, env in homes.items():
            shutil.rmtree(env["HOME"])
            shutil.copytree(env["HOME"] + ".first", env["HOME"], symlinks=True)
            since = len(server.requests())
            seconds, memory = timed_with_anonymous_peak(cli, env)
            times[label].append(seconds)
            if label == "patched":
                update_memory = max(update_memory, memory)
                ours, manifests_sent = fetched_bytes(server, since)
    server.stop()
    update_patched, update_whole = statistics.median(times["patched"]), statistics.median(times["whole"])

    raw = sum(os.path.getsize(os.path.join(dist, f"{name}.linux.json")) for name in ("client", "assets"))
    packed = sum(os.path.getsize(os.path.join(dist, f"{name}.linux.json.gz")) for name in ("client", "assets"))

    # A file is changed when its hash is; a new one counts its package on both sides.
    new_entries = manifest_entries(dist)
    scratch = os.path.join(root, "scratch")
    os.makedirs(scratch)
    best = 0
    breakdown = []
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, (os.cpu_count() or 2) // 2)) as pool:
        for name, entry in new_entries.items():
            old = old_entries.get(name)
            if old and old["unpackedhash"] == entry["unpackedhash"]:
                continue
            patch = next((p for p in entry.get("patches", []) if old and p["from"] == old["unpackedhash"]), None)
            breakdown.append((name, patch["packedsize"] if patch else entry["packedsize"],
                              patch.get("kind", "zstd") if patch else "package"))
            if not old:
                best += entry["packedsize"]
                continue
            jobs[name] = pool.submit(references.best, os.path.join(old_tree, name), os.path.join(new_tree, name),
                                     old["unpackedhash"], entry["unpackedhash"], scratch)
        best += sum(job.result() for job in jobs.values())
    changed = len(breakdown)

    where = machine(2)
    print(f"== {package} {first} -> {second}: {len(new_entries)} files, {changed} changed")
    for name, size, kind in sorted(breakdown, key=lambda item: -item[1])[:12]:
        print(f"  {name}: {size} bytes by {kind}")
    print(f"patches and packages fetched   {ours:12d} bytes; the best hand-made per file {best:12d}: "
          f"{ours / best:.3f} (goal {GOAL_PATCHES})")
    print(f"manifests compressed           {packed:12d} of {raw} raw bytes: {packed / raw:.3f} (goal {GOAL_MANIFESTS});"
          f" sent with the update: {manifests_sent}")
    print(f"publisher with / without patches {build_with:7.1f} s / {build_without:.1f} s: "
          f"{build_with / build_without:.2f} (goal {GOAL_BUILD}); peak {build_memory >> 20} MiB "
          f"(goal {GOAL_BUILD_MEMORY >> 20})")
    print(f"launcher update, patched / whole {update_patched:7.2f} s / {update_whole:.2f} s: "
          f"{update_patched / update_whole:.2f} (goal 1.0); peak anonymous {update_memory >> 20} MiB "
          f"(goal {GOAL_UPDATE_MEMORY >> 20})")
    label = f"{package}, {changed} of {len(new_entries)} files changed"
    record(f"{label}: patches and packages / best hand-made per file", f"{ours / best:.2f}×", f"{GOAL_PATCHES}×")
    record(f"{label}: manifests compressed / raw", f"{packed / raw:.2f}", f"{GOAL_MANIFESTS}")
    record(f"{label}: publisher with patches / without", f"{build_with / build_without:.2f}× "
           f"(peak {build_memory / (1 << 30):.2f} GiB)", f"{GOAL_BUILD}×, 2 GiB", where)
    record(f"{label}: update / from whole files", f"{update_patched / update_whole:.2f}× "
           f"(peak {update_memory >> 20} MiB besides the mapped files)", "1.0×, 64 MiB", where)


def main():
    build = sys.argv[1]
    publish = os.environ.get("BENCH_PAIRS_PUBLISH", f"{build}/launcher-publish")
    cache = os.environ.get("BENCH_PAIRS_CACHE", os.path.join(os.path.abspath(build), "release-pairs"))
    os.makedirs(cache, exist_ok=True)
    references = ReferenceCache(os.path.join(cache, "hand-made.json"))
    work = tempfile.mkdtemp(prefix="pairs-bench-")
    os.chmod(work, 0o755)
    try:
        for package in PAIRS:
            bench_pair(build, publish, package, cache, references, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
