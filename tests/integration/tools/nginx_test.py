#!/usr/bin/env python3
"""The server set-up operators are given (packaging/server/nginx.conf), run
with Debian's nginx on 127.0.0.1 and a certificate of the test's own
authority: its headers and ranges over HTTP/1.1 and HTTP/2, then a player's
launcher-cli installing a release, a transfer cut and continued in a second
release, and a third release by patch.

Usage: nginx_test.py LAUNCHER_PUBLISH LAUNCHER_CLI SOURCE_DIR
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PUBLISH, CLI, SOURCE = sys.argv[1:4]
SITE_CONF = os.path.join(SOURCE, "packaging", "server", "nginx.conf")
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from nginx_site import Nginx, free_port, make_authority, render_site, run, trusting  # noqa: E402


class ServedByNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nginx-test-")
        cls.dist = os.path.join(cls.work, "dist")
        cls.source = os.path.join(cls.work, "source")
        cls.ca, key, certificate = make_authority(cls.work)
        cls.plain, cls.tls = free_port(), free_port()
        cls.server = Nginx(cls.work, render_site(SITE_CONF, cls.dist, key, certificate, cls.plain, cls.tls))
        cls.server.wait_for(cls.tls)
        cls.base = f"https://127.0.0.1:{cls.tls}/"
        rng = random.Random(4)
        cls.files = {"client/bin/otclient": b"#!/bin/sh\n", "client/init.lua": b"print(1)\n",
                     "client/modules/game.lua": b"return {}\n",
                     "assets/data/world.dat": bytes(48 + (b & 15) for b in rng.randbytes(2 << 20))}
        cls.publish(1)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def publish(cls, revision, *options):
        for name, data in cls.files.items():
            path = os.path.join(cls.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        run(PUBLISH, "build", "--client", f"{cls.source}/client", "--assets", f"{cls.source}/assets", "--out",
            cls.dist, "--revision", str(revision), "--preset", "0", *options)

    def curl(self, path, *options):
        """Status line and headers (lower-case names) of a GET through the test's authority."""
        head = run("curl", "--silent", "--cacert", self.ca, "--output", os.devnull, "--dump-header", "-", *options,
                   self.base + path).stdout
        lines = head.strip().splitlines()
        headers = dict(line.split(": ", 1) for line in lines[1:] if ": " in line)
        return lines[0].strip(), {name.lower(): value.strip() for name, value in headers.items()}

    def package(self, local):
        with open(os.path.join(self.dist, "assets.linux.json")) as manifest:
            text = manifest.read()
        return re.search(r'"localfile": "' + re.escape(local) + r'"[^}]*?"url": "([^"]+)"', text).group(1)

    def test_1_headers_over_both_protocols(self):
        package = self.package("data/world.dat")
        for protocol, status in (("--http1.1", "HTTP/1.1 200 OK"), ("--http2", "HTTP/2 200")):
            for path in ("client.linux.json", "assets.linux.json"):
                line, headers = self.curl(path, protocol)
                self.assertEqual(line, status, path)
                self.assertEqual(headers.get("cache-control"), "no-cache", path)
                self.assertEqual(headers.get("content-type"), "application/json", path)
            line, headers = self.curl(package, protocol)
            self.assertEqual(line, status)
            self.assertEqual(headers.get("cache-control"), "public, max-age=31536000, immutable")
            self.assertTrue(headers["etag"].startswith('"'), "a strong validator")
            etag = headers["etag"]
            line, headers = self.curl(package, protocol, "--range", "100-", "--header", f"If-Range: {etag}")
            self.assertIn("206", line)
            self.assertTrue(headers["content-range"].startswith("bytes 100-"), headers)
            line, _ = self.curl(package, protocol, "--range", "100-", "--header", 'If-Range: "another"')
            self.assertIn("200", line, "a changed file is sent whole")
        self.assertIn("404", self.curl("history/releases.json")[0])
        # A name missing now is never cacheable: a CDN must ask again once it is uploaded.
        for path in ("packages/0000000000000000/data/none.dat.lzma", "patches/data/none.zst", "manifests/none.json"):
            line, headers = self.curl(path)
            self.assertIn("404", line, path)
            self.assertEqual(headers.get("cache-control"), "no-store", path)
        # The gzip'd copy for a client that asks, the document itself for one that doesn't.
        for path in ("client.linux.json", "assets.linux.json"):
            _, headers = self.curl(path, "--header", "Accept-Encoding: gzip")
            self.assertEqual(headers.get("content-encoding"), "gzip", path)
            self.assertEqual(headers.get("vary"), "Accept-Encoding", path)
            _, headers = self.curl(path)
            self.assertNotIn("content-encoding", headers, path)
        plain = run("curl", "--silent", "--output", os.devnull, "--write-out", "%{http_code} %{redirect_url}",
                    f"http://127.0.0.1:{self.plain}/client.linux.json").stdout
        self.assertEqual(plain, f"301 https://127.0.0.1:{self.tls}/client.linux.json")

    def launcher(self, *arguments, background=False):
        """launcher-cli in a home of its own that trusts the test's authority alone (a mount namespace of its own)."""
        home = os.path.join(self.work, "home")
        config = os.path.join(home, ".config", "ZentarvikLauncher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "config.toml"), "w") as out:
            out.write(f"base_url = '{self.base}'\ndev = true\n")
        env = dict(os.environ, HOME=home)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_CACHE_HOME", None)
        command = trusting(self.ca, [CLI, *arguments])
        if background:
            return subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL), config
        return subprocess.run(command, env=env, capture_output=True, text=True), config

    def installed(self, config):
        for name, data in self.files.items():
            with open(os.path.join(config, name.split("/", 1)[1]), "rb") as installed:
                self.assertEqual(installed.read(), data, name)

    def test_2_a_player_installs_is_cut_continues_and_patches(self):
        before = len(self.server.requests())
        done, config = self.launcher("update")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.installed(config)
        # One connection per transfer handle, each kept for the next request,
        # and the manifests sent as their gzip'd copies.
        install = self.server.requests()[before:]
        connections = {line[2].split()[-3] for line in install}
        self.assertLess(len(connections), len(install), install)
        self.assertLessEqual(len(connections), 8 + 1, install)
        manifests = [line for line in install if line[0].endswith(".linux.json")]
        self.assertEqual(len(manifests), 2, install)
        for line in manifests:
            self.assertTrue(line[2].endswith('"gzip"'), line)
        self.assertFalse(any(line[2].endswith('"gzip"') for line in install if line[0].startswith("/packages/")))

        # A new world, fetched whole (no patch from the old one, which zstd
        # would pack smaller than LZMA's fastest preset does): killed part way
        # down, then continued with a range.
        rng = random.Random(5)
        self.files["assets/data/world.dat"] = bytes(48 + (b & 15) for b in rng.randbytes(2 << 20))
        self.publish(2, "--patch-history", "0")
        package = self.package("data/world.dat")
        partial = os.path.join(config, ".launcher-update", "staging", "data", "world.dat.download")
        first, _ = self.launcher("update", "--limit-rate", "256K", background=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not (os.path.exists(partial) and os.path.getsize(partial) >= 256 << 10):
            time.sleep(0.05)
        first.send_signal(signal.SIGKILL)
        first.wait()
        kept = os.path.getsize(partial)
        done, _ = self.launcher("update")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.installed(config)
        continued = [r for r in self.server.requests() if r[0] == "/" + package and r[1] == "206"]
        self.assertTrue(continued, "no range request continued the package")
        self.assertIn(f'"bytes={kept}-"', continued[-1][2])

        # A small change: the patch from the installed world, not the package.
        world = bytearray(self.files["assets/data/world.dat"])
        world[1000:1100] = b"x" * 100
        self.files["assets/data/world.dat"] = bytes(world)
        self.publish(3)
        before = len(self.server.requests())
        done, _ = self.launcher("update")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.installed(config)
        paths = [r[0] for r in self.server.requests()[before:]]
        self.assertTrue(any(p.startswith("/patches/data/world.dat.") for p in paths), paths)
        self.assertFalse(any(p.startswith("/packages/") for p in paths), paths)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
