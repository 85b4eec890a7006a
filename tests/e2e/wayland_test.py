#!/usr/bin/env python3
"""Playing on a Wayland desktop: weston, headless, with XWayland.

A client drawing through Wayland natively, whose windows the launcher can't
see, is taken as opened once it is connected and alive, in a session with
no X server at all; an X11 client through XWayland is found by its window.

Usage: wayland_test.py LAUNCHER_CLI FAKE_X11_CLIENT
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

CLI = sys.argv[1] if len(sys.argv) > 1 else ""
X11_CLIENT = sys.argv[2] if len(sys.argv) > 2 else ""
SOCKET = "wayland-launcher-test"


class Compositor:
    """weston on its headless backend, in a runtime folder of its own, with XWayland."""

    def __init__(self, work):
        self.runtime = os.path.join(work, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.log = os.path.join(work, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={SOCKET}",
                                         "--xwayland", "--idle-time=0", f"--log={self.log}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self.x_display():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("weston did not start: " + self.read_log())
            time.sleep(0.1)

    def read_log(self):
        return open(self.log, errors="replace").read() if os.path.exists(self.log) else ""

    def x_display(self):
        found = re.search(r"xserver listening on display (:\d+)", self.read_log())
        return found.group(1) if found and os.path.exists(os.path.join(self.runtime, SOCKET)) else None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Manifests(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WaylandPlay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="wayland-test-")
        cls.compositor = Compositor(cls.work)
        site = os.path.join(cls.work, "site")
        os.makedirs(site)
        for name, text in (("client.linux.json", '{"executable":"bin/otclient","files":[{"localfile":"bin/otclient"}]}'),
                           ("assets.linux.json", '{"files":[{"localfile":"init.lua"}]}')):
            with open(os.path.join(site, name), "w") as out:
                out.write(text)
        handler = lambda *a, **k: Manifests(*a, directory=site, **k)  # noqa: E731
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.compositor.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def play(self, name, program, with_x):
        """launcher-cli play of `program` installed as the client, in a fresh home; its output and log."""
        home = os.path.join(self.work, name)
        folder = os.path.join(home, ".config", "ZentarvikLauncher")
        for required in ("bin", "data", "modules"):
            os.makedirs(os.path.join(folder, required))
        client = os.path.join(folder, "bin", "otclient")
        shutil.copy(program, client)
        os.chmod(client, 0o755)
        open(os.path.join(folder, "init.lua"), "w").close()
        with open(os.path.join(folder, "config.toml"), "w") as out:
            out.write(f"base_url = 'http://127.0.0.1:{self.server.server_address[1]}/'\n")
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(HOME=home, XDG_RUNTIME_DIR=self.compositor.runtime, WAYLAND_DISPLAY=SOCKET,
                   FAKE_CLIENT_WINDOW_AFTER_MS="500")
        env.pop("DISPLAY", None)
        if with_x:
            env["DISPLAY"] = self.compositor.x_display()
        try:
            run = subprocess.run([CLI, "play"], env=env, capture_output=True, text=True, timeout=60)
            log = open(os.path.join(home, ".cache", "ZentarvikLauncher", "launcher.log"), errors="replace").read()
            return run, log
        finally:
            subprocess.run(["pkill", "-f", client], check=False)

    def test_each_kind_of_client_is_found_by_the_rule_that_sees_it(self):
        native = os.path.join(self.work, "native-client")
        with open(native, "w") as out:
            out.write("#!/bin/sh\nexec weston-simple-shm\n")
        cases = [
            # name, program, an X server in the session, the log line that decided
            ("wayland-only", native, False, "is connected to the Wayland compositor"),
            ("wayland-with-xwayland", native, True, "is connected to the Wayland compositor"),
            ("x11-through-xwayland", X11_CLIENT, True, "Client window found for PID"),
        ]
        for name, program, with_x, rule in cases:
            with self.subTest(name):
                run, log = self.play(name, program, with_x)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr + log)
                self.assertEqual(run.stdout.splitlines()[-1].split(":")[0], "opened", run.stdout)
                self.assertIn(rule, log)
                self.assertNotIn("stuck", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
