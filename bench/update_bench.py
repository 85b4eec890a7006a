#!/usr/bin/env python3
"""Update speed, memory and resumption, as ratios measured in one run.

1. A distribution of 2,000 files / 512 MiB unpacked (mixed sizes, LZMA-packed by
   launcher-publish) served on 127.0.0.1: a full `launcher-cli update` with
   parallel 8 against the reference "curl --parallel --parallel-max 8 every
   packed file, then xz --format=lzma -dc each to its place (2 at a time)".
2. Peak RSS of `launcher-cli update` installing a single 1 GiB file.
3. A run killed half way and started again: bytes the second run downloads,
   against the bytes the first run had not staged.
4. Resuming one large file killed half way against downloading it whole:
   bytes and time of the second run against a whole run's.
5. A download limit's accuracy: bytes per second over a limited run (a
   lower bound: the run's start, check and commit count), against the setting.
6. Patches: four releases of a 256 MiB data file (0.4 % of its 4 KiB blocks
   redrawn and 1,000 bytes inserted near the start each time), an 8 MiB
   program-like file (scattered small changes) and 2,000 small files (50
   changed); players one and three releases behind update by patch against
   the same players updating whole files, and against `zstd --patch-from
   --long -19` made by hand on the same files (bytes); patches applied (MB/s
   of output, against `zstd -d --patch-from`); peak anonymous memory (the
   mapped reference and output are file pages); the publisher's build with
   patches against the same build without.

BENCH_PARTS picks sections: "update" (1-5), "patches" (6); both by default.
"""
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from figures import record

FILES = int(os.environ.get("BENCH_FILES", 2000))
TOTAL = int(os.environ.get("BENCH_BYTES", 512 << 20))
BIG = int(os.environ.get("BENCH_BIG_BYTES", 1 << 30))


# Compressible about 2:1, like game data: random bytes from a 16-letter alphabet.
BLOCK = bytes(48 + (b & 15) for b in random.Random(7).randbytes(4 << 20))


def content(rng, size):
    out = bytearray()
    while len(out) < size:
        start = rng.randrange(len(BLOCK) // 2)
        out += BLOCK[start:start + min(size - len(out), len(BLOCK) // 2)]
    return bytes(out)


def generate(root, files, total, seed):
    rng = random.Random(seed)
    weights = [rng.paretovariate(1.3) for _ in range(files)]
    scale = total / sum(weights)
    os.makedirs(os.path.join(root, "client", "bin"), exist_ok=True)
    with open(os.path.join(root, "client", "bin", "otclient"), "wb") as out:
        out.write(b"client")
    # What the launcher needs to start a client: the publisher refuses a client without it.
    os.makedirs(os.path.join(root, "client", "modules"), exist_ok=True)
    for name in ("init.lua", os.path.join("modules", "game.lua")):
        with open(os.path.join(root, "client", name), "wb") as out:
            out.write(b"")
    for i, weight in enumerate(weights):
        path = os.path.join(root, "assets", "data", f"d{i % 50:02d}", f"f{i:05d}.bin")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content(rng, max(1, int(weight * scale))))


class CountingHandler(http.server.SimpleHTTPRequestHandler):
    """A static server that counts the body bytes it sends and answers "Range: bytes=N-" as static servers do."""
    sent = 0
    manifests = 0  # of `sent`, the manifests' bytes
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def send_head(self):
        match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        path = self.translate_path(self.path)
        if not match or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        first = int(match.group(1))
        if first >= size:
            self.send_error(416)
            return None
        source = open(path, "rb")
        source.seek(first)
        self.send_response(206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Range", f"bytes {first}-{size - 1}/{size}")
        self.send_header("Content-Length", str(size - first))
        self.end_headers()
        return source

    def copyfile(self, source, outputfile):
        while True:
            chunk = source.read(1 << 16)
            if not chunk:
                break
            try:
                outputfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                return  # a launcher killed on purpose
            with CountingHandler.lock:
                CountingHandler.sent += len(chunk)
                if self.path.endswith(".json"):
                    CountingHandler.manifests += len(chunk)


def serve(folder):
    handler = lambda *a, **k: CountingHandler(*a, directory=folder, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/"


def home_for(work, name, url):
    home = os.path.join(work, name)
    config = os.path.join(home, ".config", "ZentarvikLauncher")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "config.toml"), "w") as out:
        out.write(f"base_url = '{url}'\nparallel = 8\ndev = true\n")
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_CACHE_HOME", None)
    return env, config


def publish(build, root, out):
    subprocess.run([f"{build}/launcher-publish", "build", "--client", f"{root}/client", "--assets", f"{root}/assets",
                    "--out", out, "--preset", "1"], check=True, stderr=subprocess.DEVNULL)


def timed_update(build, env, *options):
    start = time.perf_counter()
    subprocess.run([f"{build}/launcher-cli", "update", *options], env=env, check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def counted_update(build, env, *options):
    """Seconds and body bytes served for one update."""
    before = CountingHandler.sent
    seconds = timed_update(build, env, *options)
    return seconds, CountingHandler.sent - before


def kill_when(build, env, ready):
    run = subprocess.Popen([f"{build}/launcher-cli", "update"], env=env, stderr=subprocess.DEVNULL)
    while not ready() and run.poll() is None:
        time.sleep(0.05)
    run.send_signal(signal.SIGKILL)
    run.wait()


def reference(dist, target):
    with open(os.path.join(dist, "client.linux.json")) as a, open(os.path.join(dist, "assets.linux.json")) as b:
        entries = json.load(a)["files"] + json.load(b)["files"]
    packed = os.path.join(target, "packed")
    os.makedirs(target, exist_ok=True)
    config = os.path.join(target, "curl.cfg")
    with open(config, "w") as out:
        for entry in entries:
            out.write(f'url = "{URL}{entry["url"]}"\noutput = "{packed}/{entry["url"]}"\n')
    script = os.path.join(target, "unpack.sh")
    with open(script, "w") as out:
        for entry in entries:
            dest = os.path.join(target, "install", entry["localfile"])
            out.write(f'mkdir -p "{os.path.dirname(dest)}" && xz --format=lzma -dc "{packed}/{entry["url"]}" > "{dest}"\0')
    start = time.perf_counter()
    subprocess.run(["curl", "--silent", "--no-progress-meter", "--fail", "--create-dirs", "--parallel", "--parallel-max", "8", "--config", config],
                   check=True)
    subprocess.run(f'xargs -0 -P 2 -n 1 sh -c < "{script}"', shell=True, check=True)
    return time.perf_counter() - start


PATCH_BIG = int(os.environ.get("BENCH_PATCH_BIG_BYTES", 256 << 20))
PATCH_PROGRAM = int(os.environ.get("BENCH_PATCH_PROGRAM_BYTES", 8 << 20))
PATCH_SMALL = int(os.environ.get("BENCH_PATCH_SMALL_FILES", 2000))
HAND_LEVEL = os.environ.get("BENCH_HAND_LEVEL", "19")
LETTERS = bytes(48 + (b & 15) for b in range(256))  # random bytes to 16 letters: data that packs 2:1


def letters(rng, size):
    chunks = [rng.randbytes(min(size - at, 1 << 24)) for at in range(0, size, 1 << 24)]
    return b"".join(chunks).translate(LETTERS)


def next_data(data, rng):
    """0.4 % of the 4 KiB blocks redrawn, 1,000 bytes inserted near the start."""
    data = bytearray(data)
    blocks = len(data) // 4096
    for block in rng.sample(range(blocks), max(1, blocks * 4 // 1000)):
        data[block * 4096:(block + 1) * 4096] = letters(rng, 4096)
    data[4096:4096] = letters(rng, 1000)
    return bytes(data)


def next_program(data, rng):
    """Addresses moved all over, and a little code added in three places."""
    data = bytearray(data)
    for _ in range(400):
        at = rng.randrange(len(data) - 4)
        data[at:at + 4] = rng.randbytes(4)
    for _ in range(3):
        at = rng.randrange(len(data))
        data[at:at] = rng.randbytes(64)
    return bytes(data)


def write_release(root, files):
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)


def patch_releases(count):
    """`count` releases, each the one before with its changes, as {path: bytes}."""
    rng = random.Random(5)
    # A program: short runs of a few instruction-like words, packs about 3:1.
    words = [rng.randbytes(rng.randint(2, 8)) for _ in range(4000)]
    program = bytearray()
    while len(program) < PATCH_PROGRAM:
        program += rng.choice(words)
    files = {"client/bin/otclient": bytes(program[:PATCH_PROGRAM]), "client/init.lua": b"", "client/modules/game.lua": b"",
             "assets/data/world.dat": letters(rng, PATCH_BIG)}
    for i in range(PATCH_SMALL):
        files[f"assets/data/small/s{i:04d}.dat"] = letters(rng, rng.randint(1024, 16384))
    small = sorted(name for name in files if "/small/" in name)
    releases = [dict(files)]
    for _ in range(count - 1):
        files = dict(files)
        files["assets/data/world.dat"] = next_data(files["assets/data/world.dat"], rng)
        files["client/bin/otclient"] = next_program(files["client/bin/otclient"], rng)
        for name in rng.sample(small, 50):
            data = bytearray(files[name])
            at = rng.randrange(len(data) - 8)
            data[at:at + 8] = letters(rng, 8)
            files[name] = bytes(data)
        releases.append(files)
    return releases


def publish_release(build, root, out, revision, *options):
    start = time.perf_counter()
    subprocess.run([f"{build}/launcher-publish", "build", "--client", f"{root}/client", "--assets", f"{root}/assets",
                    "--out", out, "--preset", "1", "--revision", str(revision), *options], check=True,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def sampled_update(build, env):
    """Seconds, body bytes served (the manifests' among them), and the peak anonymous and whole RSS (MiB) of one update."""
    before = CountingHandler.sent
    manifests_before = CountingHandler.manifests
    start = time.perf_counter()
    run = subprocess.Popen([f"{build}/launcher-cli", "update"], env=env, stderr=subprocess.DEVNULL)
    anon = rss = 0
    while run.poll() is None:
        try:
            with open(f"/proc/{run.pid}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
            anon = max(anon, int(fields["RssAnon"].split()[0]))
            rss = max(rss, int(fields["VmRSS"].split()[0]))
        except (OSError, KeyError, ValueError):
            pass
        time.sleep(0.01)
    if run.returncode != 0:
        raise RuntimeError("launcher-cli update failed")
    return (time.perf_counter() - start, CountingHandler.sent - before, anon / 1024, rss / 1024,
            CountingHandler.manifests - manifests_before)


def hand_patches(older, newer, work):
    """Bytes of `zstd --patch-from --long -19` for each file that changed."""
    total = 0
    for name, data in newer.items():
        if older.get(name) == data:
            continue
        old, new, patch = (os.path.join(work, n) for n in ("hand-old", "hand-new", "hand.zst"))
        for path, content in ((old, older[name]), (new, data)):
            with open(path, "wb") as out:
                out.write(content)
        subprocess.run(["zstd", "-q", "-f", f"-{HAND_LEVEL}", "--long=30", f"--patch-from={old}", new, "-o", patch],
                       check=True, stderr=subprocess.DEVNULL)
        total += os.path.getsize(patch)
    return total


def without_patches(site, target):
    """The same distribution for a launcher that knows nothing of patches."""
    shutil.copytree(site, target, ignore=shutil.ignore_patterns("history", "patches"))
    for name in ("client.linux.json", "assets.linux.json"):
        path = os.path.join(target, name)
        with open(path) as manifest:
            document = json.load(manifest)
        for entry in document["files"]:
            entry.pop("patches", None)
        with open(path, "w") as manifest:
            json.dump(document, manifest)


def patch_section(build, work):
    global URL
    print(f"generating four releases: {PATCH_BIG >> 20} MiB data, {PATCH_PROGRAM >> 20} MiB program, "
          f"{PATCH_SMALL} small files ...", flush=True)
    releases = patch_releases(4)
    site = os.path.join(work, "patch-site")
    root = os.path.join(work, "patch-src")
    server, URL = serve(site)
    players = {}
    for number, files in enumerate(releases, 1):
        shutil.rmtree(root, ignore_errors=True)
        write_release(root, files)
        if number == 4:
            # The build of the last release, without patches, over the same folder as it was.
            shutil.copytree(site, os.path.join(work, "patch-site-before"), symlinks=True)
            whole_build = publish_release(build, root, os.path.join(work, "patch-site-before"), number,
                                          "--patch-history", "0")
        seconds = publish_release(build, root, site, number)
        print(f"  release {number} published in {seconds:.1f} s", flush=True)
        if number == 1:
            for name in ("three-behind", "one-behind"):
                players[name] = home_for(work, name, URL)
                sampled_update(build, players[name][0])
        if number == 3:
            sampled_update(build, players["one-behind"][0])
    patched_build = seconds

    without_patches(site, os.path.join(work, "patch-site-whole"))
    whole_server, whole_url = serve(os.path.join(work, "patch-site-whole"))
    figures = {}
    for name, behind in (("one-behind", 3), ("three-behind", 1)):
        env, config = players[name]
        copy_env, copy_config = home_for(work, name + "-whole", whole_url)
        shutil.rmtree(copy_config)
        shutil.copytree(config, copy_config, symlinks=True)
        with open(os.path.join(copy_config, "config.toml"), "w") as out:
            out.write(f"base_url = '{whole_url}'\nparallel = 8\ndev = true\n")
        whole = sampled_update(build, copy_env)
        patched = sampled_update(build, env)
        hand = hand_patches(releases[behind - 1], releases[3], work)
        figures[name] = (patched, whole, hand)
    whole_server.shutdown()
    server.shutdown()

    for name, (patched, whole, hand) in figures.items():
        payload = patched[1] - patched[4]
        behind = name.replace("-", " ")
        record(f"patches, {behind}: bytes / whole files", f"{patched[1] / whole[1]:.4f}", "0.05")
        record(f"patches, {behind}: patches and packages / `zstd --patch-from --long -19` by hand",
               f"{payload / hand:.2f}× ({patched[1] / hand:.2f}× with the manifests)", "1.1×")
        print(f"{name}: patched {patched[1] / 1e6:.2f} MB ({patched[4] / 1e6:.2f} MB of it the manifests) in "
              f"{patched[0]:.2f} s; whole files {whole[1] / 1e6:.2f} MB ({whole[4] / 1e6:.2f} MB manifests) in "
              f"{whole[0]:.2f} s; zstd -{HAND_LEVEL} by hand {hand / 1e6:.2f} MB")
        print(f"  bytes patched / whole {patched[1] / whole[1]:.4f}  (target <= 0.05); patches and packages / by hand "
              f"{payload / hand:.3f}, with the manifests {patched[1] / hand:.3f}  (target <= 1.1); time patched / "
              f"whole {patched[0] / whole[0]:.3f}  (target <= 0.5)")
        print(f"  peak anonymous memory {patched[2]:.1f} MiB (target <= 64; whole files: {whole[2]:.1f}); peak RSS "
              f"with the mapped files {patched[3]:.1f} MiB")
    record("publisher with patches / without", f"{patched_build / whole_build:.2f}×", "2×")
    print(f"publisher: release 4 with patches from 3 releases {patched_build:.1f} s, without patches "
          f"{whole_build:.1f} s; ratio {patched_build / whole_build:.3f}  (target <= 2)")

    # Applying the data file's patch from the release before, against zstd's own decoder.
    with open(os.path.join(site, "assets.linux.json")) as manifest:
        entry = next(e for e in json.load(manifest)["files"] if e["localfile"] == "data/world.dat")
    patch = next(p for p in entry["patches"])
    reference = os.path.join(work, "world-reference")
    with open(reference, "wb") as out:
        out.write(releases[2]["assets/data/world.dat"])
    output = os.path.join(work, "world-output")
    ours = []
    theirs = []
    for _ in range(3):
        line = subprocess.run([f"{build}/bench/patch_apply_bench", reference, os.path.join(site, patch["url"]), output,
                               str(entry["unpackedsize"])], check=True, capture_output=True, text=True).stdout
        ours.append(float(line.split()[0]))
        os.remove(output)
        start = time.perf_counter()
        subprocess.run(["zstd", "-q", "-d", "-f", "--long=30", f"--patch-from={reference}",
                        os.path.join(site, patch["url"]), "-o", output], check=True)
        theirs.append(time.perf_counter() - start)
        os.remove(output)
    record("applying a patch: output / `zstd -d --patch-from`",
           f"{entry['unpackedsize'] / min(ours) / 1e9:.1f} GB/s / {entry['unpackedsize'] / min(theirs) / 1e9:.1f} GB/s",
           "300 MB/s")
    print(f"applying the {entry['unpackedsize'] >> 20} MiB file's patch: {entry['unpackedsize'] / min(ours) / 1e6:.0f} MB/s "
          f"of output (target >= 300); zstd -d --patch-from {entry['unpackedsize'] / min(theirs) / 1e6:.0f} MB/s; "
          f"ratio {min(ours) / min(theirs):.3f}")


def main():
    global URL
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    parts = os.environ.get("BENCH_PARTS", "update,patches").split(",")
    work = tempfile.mkdtemp(prefix="update-bench-")
    try:
        if "patches" in parts:
            patch_section(build, work)
        if "update" not in parts:
            return
        site = os.path.join(work, "site")
        print(f"generating {FILES} files, {TOTAL >> 20} MiB, and packing them ...", flush=True)
        generate(os.path.join(work, "src"), FILES, TOTAL, 1)
        publish(build, os.path.join(work, "src"), site)
        server, URL = serve(site)

        env, _ = home_for(work, "home-warm", URL)
        timed_update(build, env)  # warm the page cache of the packed files
        ours, theirs = [], []
        for round in range(2):
            env, _ = home_for(work, f"home{round}", URL)
            ours.append(timed_update(build, env))
            target = os.path.join(work, f"reference{round}")
            theirs.append(reference(site, target))
            shutil.rmtree(target)
            shutil.rmtree(os.path.join(work, f"home{round}"))
        our, their = min(ours), min(theirs)
        print(f"launcher-cli update (parallel 8):       {our:.2f} s")
        print(f"curl --parallel 8 + xz -dc (2 at once): {their:.2f} s")
        print(f"ratio update / reference:               {our / their:.3f}  (target <= 1.2)")
        record(f"update of {FILES:,} files / `curl --parallel 8` and `xz -dc`", f"{our / their:.2f}×", "1.2×")

        # Killed half way, then started again.
        env, config = home_for(work, "home-killed", URL)
        run = subprocess.Popen([f"{build}/launcher-cli", "update"], env=env, stderr=subprocess.DEVNULL)
        time.sleep(our / 2)
        run.send_signal(signal.SIGKILL)
        run.wait()
        with open(os.path.join(site, "client.linux.json")) as a, open(os.path.join(site, "assets.linux.json")) as b:
            entries = json.load(a)["files"] + json.load(b)["files"]
        staging = os.path.join(config, ".launcher-update", "staging")
        staged = sum(e["packedsize"] for e in entries if os.path.isfile(os.path.join(staging, e["localfile"])))
        # A packed file part way down is kept too, and continued.
        staged += sum(os.path.getsize(os.path.join(staging, e["localfile"] + ".download")) for e in entries
                      if os.path.isfile(os.path.join(staging, e["localfile"] + ".download")))
        total = sum(e["packedsize"] for e in entries)
        before = CountingHandler.sent
        subprocess.run([f"{build}/launcher-cli", "update"], env=env, check=True, stderr=subprocess.DEVNULL)
        second = CountingHandler.sent - before
        print(f"killed half way: {staged >> 20} of {total >> 20} MiB packed were staged; the second run downloaded "
              f"{second >> 20} MiB (the rest: {(total - staged) >> 20} MiB, plus its manifests)")
        server.shutdown()
        shutil.rmtree(site)
        shutil.rmtree(os.path.join(work, "src"))

        # One large file: memory does not grow with the file.
        print(f"generating and packing one {BIG >> 20} MiB file ...", flush=True)
        big = os.path.join(work, "big")
        generate(big, 1, BIG, 2)
        publish(build, big, os.path.join(work, "big-site"))
        server, URL = serve(os.path.join(work, "big-site"))
        env, _ = home_for(work, "home-big", URL)
        rss = subprocess.run(["/usr/bin/time", "-f", "%M", f"{build}/launcher-cli", "update"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
        print(f"peak RSS updating one {BIG >> 20} MiB file: {int(rss.stderr.strip().splitlines()[-1]) / 1024:.1f} MiB  (target < 100)")

        # The same file killed half way down, then continued, against downloading it whole.
        env, _ = home_for(work, "home-whole", URL)
        whole_time, whole_bytes = counted_update(build, env)
        env, config = home_for(work, "home-resumed", URL)
        with open(os.path.join(work, "big-site", "assets.linux.json")) as b:
            entry = json.load(b)["files"][0]
        partial = os.path.join(config, ".launcher-update", "staging", entry["localfile"] + ".download")
        half = entry["packedsize"] // 2
        kill_when(build, env, lambda: os.path.isfile(partial) and os.path.getsize(partial) >= half)
        kept = os.path.getsize(partial)
        rest_time, rest_bytes = counted_update(build, env)
        print(f"resumed after a kill at {kept >> 20} MiB: {rest_bytes >> 20} MiB in {rest_time:.2f} s; whole: "
              f"{whole_bytes >> 20} MiB in {whole_time:.2f} s; bytes ratio {rest_bytes / whole_bytes:.3f} "
              f"(the rest is {(entry['packedsize'] - kept) / whole_bytes:.3f}), time ratio {rest_time / whole_time:.3f}")
        server.shutdown()

        # A limit's accuracy: one budget for every transfer, against the setting.
        print("generating and packing 96 MiB for the limit ...", flush=True)
        limited_root = os.path.join(work, "limited")
        generate(limited_root, 40, 96 << 20, 3)
        publish(build, limited_root, os.path.join(work, "limited-site"))
        server, URL = serve(os.path.join(work, "limited-site"))
        # Over the whole run, so a lower bound: the run's start, check and
        # commit are in its time. (The time the limit adds to an unlimited
        # run overstates it: unpacking hides behind a limited download; and
        # the server's own send times count what the sockets buffer.)
        env, _ = home_for(work, "home-limited", URL)
        setting = 4 << 20
        seconds, sent = counted_update(build, env, "--limit-rate", "4M")
        print(f"--limit-rate 4M: {sent >> 20} MiB in {seconds:.1f} s, {sent / seconds / (1 << 20):.2f} MiB/s over the "
              f"whole run; ratio to the setting {sent / seconds / setting:.3f}  (target 0.9 to 1.0)")
        record("`--limit-rate 4M`: rate reached / the setting", f"{sent / seconds / setting:.2f}", "0.9 to 1.0")
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
