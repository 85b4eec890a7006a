#!/usr/bin/env python3
"""launcher-cli.exe under Wine against a distribution served on 127.0.0.1.

Usage: cli_test.py LAUNCHER_CLI_EXE FAKE_CLIENT_EXE PLANTED_DLL

Each case installs into an application folder of its own (--app-name), in
the Wine prefix the environment names (WINEPREFIX), and removes it after.
"""

import hashlib
import json
import lzma
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
from pathlib import Path

from wine_support import Background, Server, eventually, local_folder, roaming_folder, windows_path, wine

CLI = sys.argv[1] if len(sys.argv) > 1 else ""
FAKE_CLIENT = sys.argv[2] if len(sys.argv) > 2 else ""
PLANTED_DLL = sys.argv[3] if len(sys.argv) > 3 else ""


def publish(folder, client, assets, executable):
    """Writes a Windows distribution: the two manifests and every file packed as LZMA-alone."""

    def entries(files):
        listed = []
        for name, content in files.items():
            packed = lzma.compress(content, format=lzma.FORMAT_ALONE)
            url = "packages/" + name + ".lzma"
            target = folder / url
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(packed)
            listed.append({
                "localfile": name, "packedhash": hashlib.sha256(packed).hexdigest(), "packedsize": len(packed),
                "url": url, "unpackedhash": hashlib.sha256(content).hexdigest(), "unpackedsize": len(content)})
        return listed

    (folder / "client.windows.json").write_text(json.dumps({
        "revision": 1, "version": "1.0.0", "executable": executable, "generation": "", "variant": "",
        "files": entries(client)}), encoding="utf-8")
    (folder / "assets.windows.json").write_text(json.dumps({"version": 1, "files": entries(assets)}),
                                                encoding="utf-8")


class WindowsCli(unittest.TestCase):
    roaming = None

    @classmethod
    def setUpClass(cls):
        cls.roaming = roaming_folder()

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="windows-cli-"))
        self.dist = self.work / "dist"
        self.dist.mkdir()
        self.server = Server(self.dist)
        self.app = "ZentarvikTest-" + uuid.uuid4().hex[:8]
        self.installation = self.roaming / self.app
        self.installation.mkdir(parents=True)
        (self.installation / "config.toml").write_text("base_url = '%s'\n" % self.server.url, encoding="utf-8")

    def tearDown(self):
        self.server.close()
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.installation, ignore_errors=True)

    def cli(self, *arguments, env=None):
        return wine(CLI, "--app-name", self.app, *arguments, env=env)

    def test_update_installs_every_file_and_verify_agrees(self):
        client = {"bin/client.exe": Path(FAKE_CLIENT).read_bytes(), "init.lua": b"print(1)\n",
                  "modules/m.lua": b"return {}\n"}
        assets = {"mapas/S\u00e3o Paulo/\u00e7.otbm": b"mapa" * 1000, "data/with space.dat": os.urandom(200000),
                  "data/100%.dat": b"percent"}
        publish(self.dist, client, assets, "bin/client.exe")
        updated = self.cli("update")
        self.assertEqual(updated.returncode, 0, updated.stderr)
        for name, content in {**client, **assets}.items():
            self.assertEqual((self.installation / name).read_bytes(), content, name)
        verified = self.cli("verify")
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)

        (self.installation / "mapas/S\u00e3o Paulo/\u00e7.otbm").write_bytes(b"changed")
        verified = self.cli("verify")
        self.assertEqual(verified.returncode, 3, verified.stdout + verified.stderr)
        self.assertIn("mapas/S\u00e3o Paulo/\u00e7.otbm", verified.stdout)

        # A new revision replaces installed files through the transaction (backup, then rename into place).
        assets["data/with space.dat"] = os.urandom(1000)
        assets["data/new.dat"] = b"new"
        shutil.rmtree(self.dist / "packages")
        publish(self.dist, client, assets, "bin/client.exe")
        updated = self.cli("update")
        self.assertEqual(updated.returncode, 0, updated.stderr)
        for name, content in {**client, **assets}.items():
            self.assertEqual((self.installation / name).read_bytes(), content, name)
        self.assertFalse((self.installation / ".launcher-update" / "repair-required").exists())

    def test_a_system_dll_planted_beside_it_is_never_loaded(self):
        # A downloads folder with a DLL of the system's name, which Wine is told to prefer.
        # (bcrypt.dll, loaded the same way, can't be shown here: Wine's own winhttp.dll
        # loads crypt32.dll, which takes bcrypt.dll from the program's folder whatever
        # the program asked; Windows searches System32 for the dependencies of a DLL
        # loaded from System32. The release test checks that neither is imported.)
        folder = self.work / "Downloads"
        folder.mkdir()
        shutil.copy(CLI, folder / "launcher-cli.exe")
        shutil.copy(PLANTED_DLL, folder / "winhttp.dll")
        overrides = ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES", ""), "winhttp=n,b"]))
        publish(self.dist, {"bin/client.exe": b"client", "init.lua": b"print(1)\n"}, {"data/a.dat": b"a" * 5000},
                "bin/client.exe")
        for command in ("update", "verify"):
            ran = wine(str(folder / "launcher-cli.exe"), "--app-name", self.app, command,
                       env={"WINEDLLOVERRIDES": overrides})
            self.assertEqual(ran.returncode, 0, command + ": " + ran.stdout + ran.stderr)
        self.assertEqual((self.installation / "data/a.dat").read_bytes(), b"a" * 5000)
        self.assertEqual(sorted(p.name for p in folder.glob("*.loaded")), [])

    def test_names_windows_reads_as_something_else_are_refused_before_anything_is_written(self):
        for name in ["C:x", "CON", "nul.txt", "data/COM1", "aux.txt", "a.", "data/a ", "a.txt:evil",
                     "\\\\server\\share\\x"]:
            with self.subTest(name=name):
                shutil.rmtree(self.dist / "packages", ignore_errors=True)
                publish(self.dist, {"init.lua": b"x"}, {name: b"evil"}, "init.lua")
                updated = self.cli("update")
                self.assertEqual(updated.returncode, 1)
                self.assertIn("caminho inseguro no manifesto", updated.stderr)
                left = sorted(p.name for p in self.installation.iterdir())
                self.assertNotIn("init.lua", left, "nothing is installed")

    def install_client(self, assets=None):
        """Publishes and installs a first revision with the fake client as its executable."""
        client = {"bin/client.exe": Path(FAKE_CLIENT).read_bytes(), "init.lua": b"print(1)\n",
                  "modules/m.lua": b"return {}\n"}
        assets = assets or {"data/d.dat": b"d"}
        publish(self.dist, client, assets, "bin/client.exe")
        updated = self.cli("update")
        self.assertEqual(updated.returncode, 0, updated.stderr)
        return client, assets

    def publish_second_revision(self, client, assets):
        changed_client = {**client, "init.lua": b"print(2)\n"}
        changed_assets = {name: content + b" v2" for name, content in assets.items()}
        shutil.rmtree(self.dist / "packages")
        publish(self.dist, changed_client, changed_assets, "bin/client.exe")

    def assert_installed(self, files):
        for name, content in files.items():
            self.assertEqual((self.installation / name).read_bytes(), content, name)

    def test_update_refuses_while_the_installed_client_runs(self):
        client, assets = self.install_client()
        running = Background(self.installation / "bin/client.exe", env={"FAKE_CLIENT_STDOUT": "started"})
        try:
            self.assertTrue(eventually(lambda: "started" in running.printed()))
            self.publish_second_revision(client, assets)
            updated = self.cli("update")
            self.assertEqual(updated.returncode, 1, updated.stdout + updated.stderr)
            self.assertIn("feche completamente o jogo antes de atualizar ou reparar (otclient.exe ainda esta aberto, PID ",
                          updated.stderr)
            self.assert_installed({**client, **assets})
        finally:
            running.close()

    def test_a_file_locked_at_commit_is_named_and_everything_is_restored(self):
        client, assets = self.install_client({"data/a.dat": b"a", "data/locked.dat": b"locked", "data/z.dat": b"z"})
        # Another program (not the client) holds one installed file, shared with nobody.
        shutil.copy(FAKE_CLIENT, self.work / "holder.exe")
        holder = Background(self.work / "holder.exe", env={
            "FAKE_CLIENT_STDOUT": "holding", "FAKE_CLIENT_HOLD_FILE": windows_path(self.installation / "data/locked.dat")})
        try:
            self.assertTrue(eventually(lambda: "holding" in holder.printed()))
            self.publish_second_revision(client, assets)
            updated = self.cli("update")
            self.assertEqual(updated.returncode, 1, updated.stdout + updated.stderr)
            self.assertIn("esta bloqueado por outro programa", updated.stderr)
            self.assertEqual(updated.stderr.count("locked.dat"), 1, "the file is named once: " + updated.stderr)
        finally:
            holder.close()
        self.assert_installed({**client, **assets})
        marker = self.installation / ".launcher-update" / "repair-required"
        self.assertTrue(marker.exists(), "the client stays refused until an update goes through")
        updated = self.cli("update")
        self.assertEqual(updated.returncode, 0, "once the file is free the update goes through: " + updated.stderr)
        self.assertFalse(marker.exists())

    def test_a_file_held_for_a_moment_at_commit_is_waited_for(self):
        """A scanner holds a new or replaced file for well under a few seconds: the commit waits for it."""
        client, assets = self.install_client({"data/a.dat": b"a", "data/scanned.dat": b"scanned"})
        changed = {name: content + b" v2" for name, content in assets.items()}
        self.publish_second_revision(client, assets)
        shutil.copy(FAKE_CLIENT, self.work / "scanner.exe")
        log = local_folder() / self.app / "launcher.log"
        logged_before = log.read_text(errors="replace") if log.exists() else ""
        scanner = Background(self.work / "scanner.exe", env={
            "FAKE_CLIENT_STDOUT": "holding", "FAKE_CLIENT_EXIT_AFTER_MS": "3500",
            "FAKE_CLIENT_HOLD_FILE": windows_path(self.installation / "data/scanned.dat")})
        try:
            self.assertTrue(eventually(lambda: "holding" in scanner.printed()))
            updated = self.cli("update")
            self.assertEqual(updated.returncode, 0, updated.stdout + updated.stderr)
        finally:
            scanner.close()
        self.assert_installed(changed)
        self.assertFalse((self.installation / ".launcher-update").joinpath("backup").exists())
        logged = log.read_text(errors="replace")[len(logged_before):]
        self.assertIn("is held by another program; trying again", logged, "the hold was met and waited for")

    def test_an_update_killed_anywhere_is_never_a_mix_and_the_next_run_finishes_it(self):
        """Killed at a random moment of its run (fewer rounds than Linux's: Wine starts slowly),
        an update leaves the old version, the new one, or the repair marker; the next run finishes."""
        client = {"bin/client.exe": b"client", "init.lua": b"-- v"}

        def version(tag, with_new_file):
            rng = random.Random(42)
            files = {"data/part%d/file%d.dat" % (i // 10, i): tag + bytes(rng.choice(b"abcdefgh") for _ in range(4000 + i * 500))
                     for i in range(40)}
            if with_new_file:
                files["data/added-in-v2.dat"] = tag + b" only"
            return {**client, **files}

        def shape(v1, v2):
            if all((self.installation / n).is_file() and (self.installation / n).read_bytes() == c for n, c in v1.items()) \
                    and not (self.installation / "data/added-in-v2.dat").exists():
                return "old"
            if all((self.installation / n).is_file() and (self.installation / n).read_bytes() == c for n, c in v2.items()):
                return "new"
            return "mixed"

        v1, v2 = version(b"v1-", False), version(b"v2-", True)
        publish(self.dist, client, {n: c for n, c in v1.items() if n not in client}, "bin/client.exe")
        self.assertEqual(self.cli("update").returncode, 0)
        pristine = self.work / "pristine"
        shutil.copytree(self.installation, pristine)
        shutil.rmtree(self.dist / "packages")
        publish(self.dist, client, {n: c for n, c in v2.items() if n not in client}, "bin/client.exe")

        def restore():
            shutil.rmtree(self.installation)
            shutil.copytree(pristine, self.installation)

        restore()
        started = time.monotonic()
        self.assertEqual(self.cli("update").returncode, 0)
        full_run = time.monotonic() - started
        seed = random.randrange(1 << 32)
        rng = random.Random(seed)
        marker = self.installation / ".launcher-update" / "repair-required"
        outcomes = {"old": 0, "new": 0, "marker": 0}
        for round_ in range(10):
            restore()
            update = subprocess.Popen(["wine", CLI, "--app-name", self.app, "update"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      env=dict(os.environ, WINEDEBUG="-all"))
            time.sleep(rng.uniform(0, full_run))
            update.kill()
            update.wait()
            where = "round %d, seed %d" % (round_, seed)
            left = "marker" if marker.exists() else shape(v1, v2)
            self.assertNotEqual(left, "mixed", where)
            outcomes[left] += 1
            following = self.cli("update")
            self.assertEqual(following.returncode, 0, where + ": " + following.stderr)
            self.assertEqual(shape(v1, v2), "new", where)
            self.assertFalse(marker.exists(), where)
        print("\nkilled 10 runs (seed %d): %d left the old version, %d the new one, %d the repair marker"
              % (seed, outcomes["old"], outcomes["new"], outcomes["marker"]), file=sys.stderr)

    def test_play_reaches_opened_with_the_windows_client(self):
        self.install_client()
        played = self.cli("play", env={"FAKE_CLIENT_WINDOW_AFTER_MS": "300", "FAKE_CLIENT_TITLE": self.app})
        try:
            self.assertEqual(played.returncode, 0, played.stdout + played.stderr)
            self.assertIn("opened: Cliente aberto com sucesso (PID ", played.stdout)
        finally:
            wine("taskkill", "/f", "/im", "client.exe")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
