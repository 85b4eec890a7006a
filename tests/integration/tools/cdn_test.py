#!/usr/bin/env python3
"""A CDN in front of the operators' nginx site (packaging/server/nginx.conf):
Varnish 7 with its default logic between a player's launcher-cli and the
origin. A release put up by hand in the wrong order (the manifests before
their packages) fails a player who asks meanwhile; once the packages are up,
the player installs it: the edge kept none of the 404s it passed on.

Usage: cdn_test.py LAUNCHER_PUBLISH LAUNCHER_CLI SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

PUBLISH, CLI, SOURCE = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from nginx_site import Nginx, free_port, make_authority, render_site, run  # noqa: E402


class ServedThroughACdn(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cdn-test-")
        os.chmod(self.work, 0o755)  # nginx's workers read the folders as their own user
        self.dist, self.served, self.source = (os.path.join(self.work, name) for name in ("dist", "served", "source"))
        os.makedirs(self.served)
        _, key, certificate = make_authority(self.work)
        plain, tls, origin = free_port(), free_port(), free_port()
        site = render_site(os.path.join(SOURCE, "packaging", "server", "nginx.conf"), self.served, key, certificate,
                           plain, tls)
        # The edge speaks plain HTTP to its origin: the same server's rules, on a port without TLS.
        site = site.replace(f"listen 127.0.0.1:{tls} ssl http2;",
                            f"listen 127.0.0.1:{tls} ssl http2;\n    listen 127.0.0.1:{origin};")
        self.origin = Nginx(self.work, site)
        self.origin.wait_for(origin)
        edge = free_port()
        self.edge = subprocess.Popen(["varnishd", "-F", "-a", f"127.0.0.1:{edge}", "-b", f"127.0.0.1:{origin}", "-n",
                                      os.path.join(self.work, "varnish"), "-s", "malloc,32m"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.origin.wait_for(edge)
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.home, ".config", "ZentarvikLauncher")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "config.toml"), "w") as out:
            out.write(f"base_url = 'http://127.0.0.1:{edge}/'\ndev = true\n")

    def tearDown(self):
        self.edge.terminate()
        self.edge.wait(timeout=10)
        self.origin.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def build(self, revision, world, extra=None):
        for name, data in {"client/bin/otclient": b"#!/bin/sh\n", "client/init.lua": b"print(1)\n",
                           "client/modules/game.lua": b"return {}\n", "assets/data/world.dat": world,
                           **(extra or {})}.items():
            path = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        run(PUBLISH, "build", "--client", f"{self.source}/client", "--assets", f"{self.source}/assets", "--out",
            self.dist, "--revision", str(revision), "--preset", "0", "--patch-history", "0")

    def player_update(self):
        env = dict(os.environ, HOME=self.home)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_CACHE_HOME", None)
        return subprocess.run([CLI, "update"], env=env, capture_output=True, text=True, timeout=120)

    def test_a_push_in_the_wrong_order_leaves_no_player_failing_once_it_ends(self):
        self.build(1, b"world one\n" * 1000)
        run(PUBLISH, "push", "--dist", self.dist, "--to", self.served)
        first = self.player_update()
        self.assertEqual(first.returncode, 0, first.stderr)

        # By hand, in the wrong order: the manifests (and their compressed copies) first.
        self.build(2, b"world two\n" * 1000)
        for name in ("assets.linux.json.gz", "assets.linux.json", "client.linux.json.gz", "client.linux.json"):
            shutil.copy(os.path.join(self.dist, name), os.path.join(self.served, name))
        meanwhile = self.player_update()
        self.assertEqual(meanwhile.returncode, 1, "the package is not up yet")
        self.assertIn("404", meanwhile.stderr)
        # Then the rest: the player asks the edge again and gets the package, not a kept 404.
        run(PUBLISH, "push", "--dist", self.dist, "--to", self.served)
        after = self.player_update()
        self.assertEqual(after.returncode, 0, after.stderr)
        with open(os.path.join(self.config, "data", "world.dat"), "rb") as installed:
            self.assertEqual(installed.read(), b"world two\n" * 1000)

    def test_a_player_asking_while_a_push_runs_never_fails(self):
        """Pushed in the right order, every answer the edge gives during the push is one whole release."""
        parts = {f"assets/data/part{i:03d}.dat": b"one %d\n" % i * 300 for i in range(300)}
        self.build(1, b"world one\n" * 1000, parts)
        run(PUBLISH, "push", "--dist", self.dist, "--to", self.served)
        self.assertEqual(self.player_update().returncode, 0)
        self.build(2, b"world two\n" * 1000, {name: data.replace(b"one", b"two") for name, data in parts.items()})
        pushing = threading.Event()
        answers = []

        def ask_meanwhile():
            while pushing.is_set():
                update = self.player_update()
                answers.append((update.returncode, update.stderr))

        pushing.set()
        player = threading.Thread(target=ask_meanwhile)
        player.start()
        try:
            run(PUBLISH, "push", "--dist", self.dist, "--to", self.served)
        finally:
            pushing.clear()
            player.join()
        self.assertEqual([answer for answer in answers if answer[0] != 0], [])
        after = self.player_update()
        self.assertEqual(after.returncode, 0, after.stderr)
        with open(os.path.join(self.config, "data", "part299.dat"), "rb") as installed:
            self.assertEqual(installed.read(), b"two 299\n" * 300)

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
