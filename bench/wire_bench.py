#!/usr/bin/env python3
"""What players meet on the wire: the operators' nginx site (HTTPS with
HTTP/2, a certificate authority of the run's own made trusted in a mount
namespace) against the same distribution over plain HTTP from the same
nginx, launcher-cli on two cores.

1. A fresh install of FILES small files over HTTPS and over plain HTTP: wall
   time, the launcher's CPU per file, and `curl --parallel --http2` of the
   same packages over the same HTTPS as the reference.
2. An idle start (`launcher-cli verify` with nothing changed): the bytes the
   server sends, against the manifests' raw size, unsigned and signed.
3. An update of a tenth of the files: the bytes the server sends, and how
   many of them are manifests, unsigned and signed.

Usage: wire_bench.py BUILD_DIR (a tree built with -DLAUNCHER_BUILD_BENCH=ON)
"""
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from nginx_site import Nginx, free_port, make_authority, render_site, trusting  # noqa: E402
from update_bench import home_for  # noqa: E402
from figures import machine, record  # noqa: E402

FILES = int(os.environ.get("BENCH_WIRE_FILES", 2000))
SECRET_KEY = os.path.join(SOURCE, "tests", "fixtures", "release-keys", "test-only.key")
TWO_CORES = ["taskset", "-c", "0,1"]


def write_files(root, rng, version, changed=None):
    """A client of FILES small files (1-32 KiB); `changed` of the data files get new bytes."""
    for name, data in (("client/bin/otclient", b"#!/bin/sh\n"), ("client/init.lua", b"print(1)\n"),
                       ("client/modules/game.lua", b"return {}\n")):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
    for i in range(FILES - 3):
        if changed is not None and i not in changed:
            continue
        path = os.path.join(root, "assets", "data", f"{i // 100:02d}", f"file{i:05d}.dat")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(bytes(48 + (b & 15) for b in rng.randbytes(rng.randrange(1024, 32 << 10))) + version)


def publish(build, root, dist, revision):
    subprocess.run([f"{build}/launcher-publish", "build", "--client", f"{root}/client", "--assets", f"{root}/assets",
                    "--out", dist, "--revision", str(revision), "--preset", "0", "--patch-history", "0",
                    "--sign-key", SECRET_KEY, "--sequence", str(100 + revision)],
                   check=True, capture_output=True)


def home(work, name, base):
    """A player's home of its own (parallel 8) whose launcher fetches from `base`."""
    env, _ = home_for(work, name, base)
    return env


def timed(command, env=None):
    """Wall seconds and CPU seconds (user and system) of a command and its children."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def served(server, since):
    """Body bytes sent and the manifests' share of them, for the requests after `since`."""
    lines = server.requests()[since:]
    sent = sum(int(line[2].split()[2]) for line in lines)
    manifests = sum(int(line[2].split()[2]) for line in lines if not line[0].startswith("/packages/"))
    return sent, manifests


def raw_manifest_bytes(dist):
    return sum(os.path.getsize(os.path.join(dist, name)) for name in ("client.linux.json", "assets.linux.json"))


def main():
    build = sys.argv[1]
    # BENCH_WIRE_CLI: another build's launcher-cli in the unsigned runs (an earlier one, for before and after).
    cli = os.environ.get("BENCH_WIRE_CLI", f"{build}/launcher-cli")
    signed_cli = f"{build}/bench/launcher-cli-signed"
    work = tempfile.mkdtemp(prefix="wire-bench-")
    os.chmod(work, 0o755)  # nginx's workers read the folder as their own user
    try:
        rng = random.Random(11)
        root, dist = os.path.join(work, "source"), os.path.join(work, "dist")
        write_files(root, rng, b"1")
        publish(build, root, dist, 1)
        authority, key, certificate = make_authority(work)
        # The system's whole bundle with the run's authority added: reading it is part of what a player pays.
        ca = os.path.join(work, "bundle.pem")
        with open(ca, "wb") as bundle:
            for part in ("/etc/ssl/certs/ca-certificates.crt", authority):
                with open(part, "rb") as certificates:
                    bundle.write(certificates.read())
        plain, tls, clear = free_port(), free_port(), free_port()
        site = render_site(os.path.join(SOURCE, "packaging", "server", "nginx.conf"), dist, key, certificate, plain,
                           tls)
        # The same folder in the clear, from the same server, for the plain-HTTP figures.
        site += f"\nserver {{\n    listen 127.0.0.1:{clear};\n    root {dist};\n}}\n"
        server = Nginx(work, site)
        server.wait_for(tls)
        server.wait_for(clear)
        https, http = f"https://127.0.0.1:{tls}/", f"http://127.0.0.1:{clear}/"

        print(f"== the wire: {FILES} files, {raw_manifest_bytes(dist)} bytes of manifests, launcher-cli on 2 cores")
        figures = {}
        for label, base in (("https", https), ("http", http)):
            env = home(work, f"install-{label}", base)
            figures[label] = timed(trusting(ca, TWO_CORES + [cli, "update"]), env)
        with open(os.path.join(dist, "assets.linux.json")) as manifest:
            urls = [https + entry["url"] for entry in json.load(manifest)["files"]]
        target = os.path.join(work, "curl-target")
        os.makedirs(target)
        listing = os.path.join(work, "curl.conf")
        with open(listing, "w") as out:
            for i, url in enumerate(urls):
                out.write(f'url = "{url}"\noutput = "{target}/{i}"\n')
        figures["curl"] = timed(trusting(ca, TWO_CORES + ["curl", "--silent", "--fail", "--http2", "--parallel",
                                                          "--parallel-max", "8", "--config", listing]))
        # curl does not unpack what it fetched: the same with each package unpacked by xz, two at a time.
        script = os.path.join(work, "unpack.sh")
        with open(script, "w") as out:
            for i in range(len(urls)):
                out.write(f'xz --format=lzma -dc "{target}/{i}" > "{target}/{i}.unpacked"\0')
        figures["xz"] = timed(TWO_CORES + ["sh", "-c", f'xargs -0 -P 2 -n 1 sh -c < "{script}"'])
        (https_wall, https_cpu), (http_wall, _), (curl_wall, _) = figures["https"], figures["http"], figures["curl"]
        print(f"fresh install over HTTPS      {https_wall:7.2f} s, CPU {https_cpu * 1000 / FILES:.2f} ms a file")
        print(f"fresh install over plain HTTP {http_wall:7.2f} s")
        print(f"curl --parallel --http2       {curl_wall:7.2f} s (the packages alone)")
        print(f"HTTPS / plain HTTP            {https_wall / http_wall:7.2f}x (goal 1.3)")
        print(f"HTTPS / curl                  {https_wall / curl_wall:7.2f}x (goal 1.2)")
        unpack_wall = figures["xz"][0]
        print(f"HTTPS / curl, then xz -dc     {https_wall / (curl_wall + unpack_wall):7.2f}x "
              f"(curl and the packages unpacked: {curl_wall + unpack_wall:.2f} s)")
        print(f"CPU per file over HTTPS       {https_cpu * 1000 / FILES:7.2f} ms (goal 3)")
        where = machine(2)
        record(f"install of {FILES:,} files over HTTPS / plain HTTP", f"{https_wall / http_wall:.2f}×", "1.3×", where)
        record("launcher's CPU a file over HTTPS", f"{https_cpu * 1000 / FILES:.1f} ms", "3 ms", where)
        record("install over HTTPS / `curl --parallel --http2` of the packages",
               f"{https_wall / curl_wall:.1f}× (curl then `xz -dc`: {https_wall / (curl_wall + unpack_wall):.2f}×)",
               "1.2×", where)

        raw = raw_manifest_bytes(dist)
        installed = {"unsigned": (cli, home(work, "install-https", https)),
                     "signed": (signed_cli, home(work, "install-signed", https))}
        subprocess.run(trusting(ca, [signed_cli, "update"]), env=installed["signed"][1], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for label, (program, env) in installed.items():
            since = len(server.requests())
            subprocess.run(trusting(ca, [program, "verify"]), env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            sent, _ = served(server, since)
            goal = "0.30" if label == "unsigned" else "0.01"
            print(f"idle start, {label:8}         {sent:9d} bytes, {sent / raw:.4f} of the raw manifests (goal {goal})")
            record(f"idle start, {label}: bytes / manifests' raw size", f"{sent / raw:.4f}", goal, where)

        changed = set(rng.sample(range(FILES - 3), FILES // 10))
        write_files(root, rng, b"2", changed)
        publish(build, root, dist, 2)
        for label, (program, env) in installed.items():
            since = len(server.requests())
            subprocess.run(trusting(ca, [program, "update"]), env=env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            sent, manifests = served(server, since)
            print(f"update of {len(changed)} files, {label:8} {sent:9d} bytes, manifests {manifests / sent:.3f} of them")
        server.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
