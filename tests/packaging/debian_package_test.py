#!/usr/bin/env python3
"""The Debian package as a player's machine takes it: installed with apt,
started by an ordinary user (nobody) on an X server up to the ready main
screen on a local distribution, then removed, leaving nothing behind.

Usage (as root): debian_package_test.py PACKAGE.deb LAUNCHER_PUBLISH
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import http.server
import unittest

PACKAGE, PUBLISH = sys.argv[1:3]
NAME = "zentarvik-launcher"
BUTTON = (400, 250)  # a plain part of the main button's face: bright once it can be pressed


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def start_xvfb():
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset", "-ac"], pass_fds=(writer,))
    os.close(writer)
    number = b""
    while not number.endswith(b"\n"):
        number += os.read(reader, 16)
    return server, ":" + number.decode().strip()


def wait_for(condition, deadline=90):
    until = time.monotonic() + deadline
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.1)
    return False


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class DebianPackage(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installing a package needs root")
        self.work = tempfile.mkdtemp(prefix="debian-package-test-")
        os.chmod(self.work, 0o755)
        subprocess.run(["apt-get", "remove", "--purge", "-y", "-q", NAME], capture_output=True)

    def tearDown(self):
        subprocess.run(["apt-get", "remove", "--purge", "-y", "-q", NAME], capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def distribution(self):
        source = os.path.join(self.work, "source")
        for name, text in (("client/bin/otclient", "#!/bin/sh\nsleep 600\n"), ("client/init.lua", "print(1)\n"),
                           ("client/modules/game.lua", "return {}\n"), ("assets/data/things.dat", "d" * 5000)):
            path = os.path.join(source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as out:
                out.write(text)
        dist = os.path.join(self.work, "dist")
        run(PUBLISH, "build", "--client", f"{source}/client", "--assets", f"{source}/assets", "--out", dist)
        handler = lambda *a, **k: Quiet(*a, directory=dist, **k)  # noqa: E731
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(lambda: (server.shutdown(), server.server_close()))
        return f"http://127.0.0.1:{server.server_address[1]}/"

    def as_nobody(self, home, display, *command, **options):
        env = ["env", "-u", "XDG_CONFIG_HOME", "-u", "XDG_CACHE_HOME", "-u", "XDG_RUNTIME_DIR", f"HOME={home}",
               f"DISPLAY={display}"]
        return subprocess.Popen(["runuser", "-u", "nobody", "--", *env, *command], cwd="/", **options)

    def test_installed_started_by_a_player_and_removed_without_a_trace(self):
        before = set(run("find", "/usr", "/etc", "-xdev").stdout.splitlines())
        installed = subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", os.path.abspath(PACKAGE)],
                                   capture_output=True, text=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        files = run("dpkg", "-L", NAME).stdout.splitlines()
        for path in ("/usr/bin/ZentarvikLauncher", "/usr/bin/launcher-cli",
                     "/usr/share/applications/zentarvik-launcher.desktop",
                     "/usr/share/metainfo/com.zentarvik.launcher.metainfo.xml"):
            self.assertIn(path, files)

        home = os.path.join(self.work, "home")
        config = os.path.join(home, ".config", "ZentarvikLauncher")
        os.makedirs(config)
        with open(os.path.join(config, "config.toml"), "w") as out:
            out.write(f"base_url = '{self.distribution()}'\n")
        run("chown", "-R", "nobody:nogroup", home)
        xvfb, display = start_xvfb()
        self.addCleanup(lambda: (xvfb.terminate(), xvfb.wait()))
        update = self.as_nobody(home, display, "launcher-cli", "update", stderr=subprocess.PIPE, text=True)
        _, errors = update.communicate(timeout=120)
        self.assertEqual(update.returncode, 0, errors)

        launcher = self.as_nobody(home, display, "ZentarvikLauncher", stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=display)

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^ZentarvikLauncher Launcher$"],
                                   capture_output=True, text=True, env=env).stdout.split()
            return found[0] if found else None

        def ready():
            shown = window()
            if not shown:
                return False
            red = subprocess.run(["import", "-silent", "-window", shown, "-crop", f"1x1+{BUTTON[0]}+{BUTTON[1]}",
                                  "-format", "%[fx:mean.r*255]", "info:"], capture_output=True, text=True, env=env)
            return red.stdout.strip() != "" and float(red.stdout) > 205

        try:
            self.assertTrue(wait_for(ready), "the main screen never became ready to play")
        finally:
            launcher.terminate()
            launcher.wait(timeout=20)
        # The player's launchers only: another user's (a developer's own, beside the test) are not this one.
        self.assertTrue(wait_for(lambda: subprocess.run(["pgrep", "-u", "nobody", "-x", "ZentarvikLaunch"],
                                                        capture_output=True).returncode != 0, 20),
                        "the launcher outlived its stop")

        removed = subprocess.run(["apt-get", "remove", "--purge", "-y", "-q", NAME], capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        after = set(run("find", "/usr", "/etc", "-xdev").stdout.splitlines())
        self.assertEqual(sorted(after - before), [], "the package left these behind")
        self.assertFalse(os.path.exists("/usr/bin/ZentarvikLauncher"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
