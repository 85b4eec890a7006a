#!/usr/bin/env python3
"""launcher-publish push to a real S3 store (Ceph's RADOS Gateway), and a
player installing and updating straight from it.

Usage: object_store_test.py LAUNCHER_PUBLISH LAUNCHER_CLI SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

PUBLISH, CLI, SOURCE = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from rados_gateway import RadosGateway  # noqa: E402

BUCKET = "launcher"
PREFIX = "zentarvik/live"
DOCUMENTS = ("assets.linux.json", "client.linux.json")


class PushedToAnObjectStore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="object-store-test-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.store = RadosGateway(cls.work)
        cls.addClassCleanup(cls.store.stop)
        cls.store.make_bucket(BUCKET)

    def setUp(self):
        self.case = os.path.join(self.work, self.id().rsplit(".", 1)[-1])
        self.dist, self.source = os.path.join(self.case, "dist"), os.path.join(self.case, "source")
        self.prefix = f"{PREFIX}/{os.path.basename(self.case)}"
        self.home = os.path.join(self.case, "home")
        self.config = os.path.join(self.home, ".config", "ZentarvikLauncher")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "config.toml"), "w") as out:
            out.write(f"base_url = '{self.store.endpoint}/{BUCKET}/{self.prefix}/'\ndev = true\n")

    def build(self, revision, world, extra=None):
        files = {"client/bin/otclient": b"#!/bin/sh\n", "client/init.lua": b"print(1)\n",
                 "client/modules/game.lua": b"return {}\n", "assets/data/world.dat": world, **(extra or {})}
        for name, data in files.items():
            path = os.path.join(self.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        subprocess.run([PUBLISH, "build", "--client", f"{self.source}/client", "--assets", f"{self.source}/assets",
                        "--out", self.dist, "--revision", str(revision), "--preset", "0"], check=True,
                       capture_output=True)

    def push(self, **options):
        return subprocess.Popen([PUBLISH, "push", "--dist", self.dist, "--to", f"s3://{BUCKET}/{self.prefix}",
                                 "--endpoint", self.store.endpoint, "--acl", "public-read"],
                                env=dict(os.environ, **self.store.environment()), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, **options)

    def pushed(self):
        run = self.push()
        out, err = run.communicate(timeout=300)
        self.assertEqual(run.returncode, 0, out + err)
        return out

    def player_update(self):
        env = dict(os.environ, HOME=self.home)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_CACHE_HOME", None)
        return subprocess.run([CLI, "update"], env=env, capture_output=True, text=True, timeout=120)

    def installed(self, name):
        with open(os.path.join(self.config, name), "rb") as file:
            return file.read()

    def headers_of(self, name):
        with urllib.request.urlopen(f"{self.store.endpoint}/{BUCKET}/{self.prefix}/{name}") as answer:
            return answer.headers

    def changes_while(self, action):
        """The PUTs and DELETEs the gateway took while `action` ran, as (method, name below the prefix)."""
        since = len(self.store.requests())
        action()
        return [(method, path.split(f"/{self.prefix}/", 1)[1]) for method, path, status in
                self.store.requests()[since:] if method in ("PUT", "DELETE") and status < 300]

    def assert_in_the_order_players_need(self, changes):
        """Content first, then the compressed copies, the assets and the client manifest; deletes last."""
        def rank(change):
            method, name = change
            if method == "DELETE":
                return 4
            if name.startswith(("packages/", "patches/", "manifests/")):
                return 0
            return 1 if name.endswith(".gz") else DOCUMENTS.index(name) + 2
        ranks = [rank(change) for change in changes]
        self.assertEqual(ranks, sorted(ranks), changes)
        self.assertFalse([name for _, name in changes if name.startswith("history/")], "history/ stays home")

    def test_releases_go_up_in_order_and_a_player_installs_and_patches_from_the_store(self):
        world = bytes(range(256)) * 2000
        releases = [world, world[:1000] + b"two" + world[1000:], world[:1000] + b"three" + world[1000:]]
        # Names a key must carry encoded: a space, "#", "%", "?", a UTF-8 letter.
        odd = {"assets/data/mapa #1 100%?ção.dat": b"odd name\n" * 50}
        for revision, content in enumerate(releases, 1):
            self.build(revision, content, odd)
            changes = self.changes_while(self.pushed)
            self.assert_in_the_order_players_need(changes)
            fetched = len(self.store.requests())
            update = self.player_update()
            self.assertEqual(update.returncode, 0, update.stderr)
            self.assertEqual(self.installed("data/world.dat"), content)
            self.assertEqual(self.installed("data/mapa #1 100%?ção.dat"), b"odd name\n" * 50)
            if revision > 1:
                self.assertTrue(any(method == "GET" and "/patches/" in path for method, path, _ in
                                    self.store.requests()[fetched:]), "the player updated by patch")
        self.assertTrue(any(method == "DELETE" and name.startswith("packages/") for method, name in changes),
                        "release 1's own package went with release 3: " + repr(changes))

        self.assertEqual(self.headers_of("client.linux.json")["Cache-Control"], "no-cache")
        self.assertEqual(self.headers_of("client.linux.json")["Content-Type"], "application/json")
        package = next(name for method, name in changes if method == "PUT" and name.startswith("packages/"))
        self.assertEqual(self.headers_of(package)["Cache-Control"], "public, max-age=31536000, immutable")

    def test_an_interrupted_push_run_again_finishes_and_puts_nothing_twice(self):
        many = {f"assets/data/part{i:03d}.dat": os.urandom(2000) for i in range(120)}
        self.build(1, b"world\n" * 100, many)
        interrupted = self.push()
        while "put packages/" not in interrupted.stdout.readline():
            pass
        interrupted.kill()
        interrupted.communicate()
        meanwhile = self.player_update()
        self.assertNotEqual(meanwhile.returncode, 0, "no manifest is up before its packages")
        again = self.pushed()
        self.assertIn("kept", again)
        kept = int(again.rsplit("kept ", 1)[1].split(",")[0])
        self.assertGreater(kept, 0, "what the first run put is not put again: " + again)
        done = self.player_update()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.installed("data/part119.dat"), many["assets/data/part119.dat"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
