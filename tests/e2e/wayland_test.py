#!/usr/bin/env python3
"""Playing on a Wayland desktop: weston, headless, with XWayland, and sway.

A client drawing through Wayland natively, whose windows the launcher can't
see, is taken as opened once it is connected and alive, in a session with
no X server at all; an X11 client through XWayland is found by its window;
under sway, which lists its windows (wlr-foreign-toplevel-management), a
native client is found there by its app id.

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


class Sway:
    """sway on its headless backend. It refuses to run as root, so it runs as nobody, in a runtime folder of its own."""

    def __init__(self, work):
        self.runtime = os.path.join(work, "sway-runtime")
        os.makedirs(self.runtime, mode=0o700)
        shutil.chown(self.runtime, "nobody")
        config = os.path.join(work, "sway.conf")
        with open(config, "w") as out:
            out.write("xwayland disable\n")
        os.chmod(config, 0o644)
        self.process = subprocess.Popen(
            ["runuser", "-u", "nobody", "--", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", f"HOME={self.runtime}",
             f"XDG_RUNTIME_DIR={self.runtime}", "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
             "WLR_HEADLESS_OUTPUTS=1", "WLR_RENDERER=pixman", "sway", "-c", config], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not self.socket():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("sway did not start")
            time.sleep(0.1)

    def socket(self):
        names = [name for name in os.listdir(self.runtime) if re.fullmatch(r"wayland-\d+", name)]
        return names[0] if names else None

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Manifests(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class WaylandPlay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each part is undone even when a later one fails to start.
        cls.work = tempfile.mkdtemp(prefix="wayland-test-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        os.chmod(cls.work, 0o755)  # sway runs as nobody, in a folder of its own below it
        cls.compositor = Compositor(cls.work)
        cls.addClassCleanup(cls.compositor.stop)
        cls.sway = Sway(cls.work)
        cls.addClassCleanup(cls.sway.stop)
        cls.site = os.path.join(cls.work, "site")
        handler = lambda *a, **k: Manifests(*a, directory=cls.site, **k)  # noqa: E731
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)

    def play(self, name, program, session, executable="otclient"):
        """launcher-cli play of `program` installed as the client `bin/<executable>`, in a fresh home, on
        weston without X ("wayland"), weston with XWayland ("xwayland") or sway; its output and log."""
        site = os.path.join(self.site, name)
        os.makedirs(site)
        for document, text in (
                ("client.linux.json",
                 f'{{"executable":"bin/{executable}","files":[{{"localfile":"bin/{executable}"}}]}}'),
                ("assets.linux.json", '{"files":[{"localfile":"init.lua"}]}')):
            with open(os.path.join(site, document), "w") as out:
                out.write(text)
        home = os.path.join(self.work, name)
        folder = os.path.join(home, ".config", "ZentarvikLauncher")
        for required in ("bin", "data", "modules"):
            os.makedirs(os.path.join(folder, required))
        client = os.path.join(folder, "bin", executable)
        shutil.copy(program, client)
        os.chmod(client, 0o755)
        open(os.path.join(folder, "init.lua"), "w").close()
        with open(os.path.join(folder, "config.toml"), "w") as out:
            out.write(f"base_url = 'http://127.0.0.1:{self.server.server_address[1]}/{name}/'\n")
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env.update(HOME=home, FAKE_CLIENT_WINDOW_AFTER_MS="500")
        env.pop("DISPLAY", None)
        if session == "sway":
            env.update(XDG_RUNTIME_DIR=self.sway.runtime, WAYLAND_DISPLAY=self.sway.socket())
        else:
            env.update(XDG_RUNTIME_DIR=self.compositor.runtime, WAYLAND_DISPLAY=SOCKET)
        if session == "xwayland":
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
            # name, program, session, its file name, the log line that decided
            ("wayland-only", native, "wayland", "otclient", "is connected to the Wayland compositor"),
            ("wayland-with-xwayland", native, "xwayland", "otclient", "is connected to the Wayland compositor"),
            ("x11-through-xwayland", X11_CLIENT, "xwayland", "otclient", "Client window found for PID"),
            # weston-flower's app id is "org.freedesktop.weston.flower".
            ("listed-by-sway", shutil.which("weston-flower"), "sway", "flower",
             "found in the Wayland compositor's window list"),
        ]
        for name, program, session, executable, rule in cases:
            with self.subTest(name):
                run, log = self.play(name, program, session, executable)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr + log)
                self.assertEqual(run.stdout.splitlines()[-1].split(":")[0], "opened", run.stdout)
                self.assertIn(rule, log)
                self.assertNotIn("stuck", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
