#!/usr/bin/env python3
"""launcher-cli.exe under Wine installing over HTTPS from the operators'
nginx site (packaging/server/nginx.conf) with a certificate authority of the
test's own, which the program trusts alone (a mount namespace binds it over
the system's bundle, which Wine's certificate store reads): WinHTTP's one
session keeps its connections, so the requests of a whole install travel on
about one connection per parallel download.

Usage: https_test.py LAUNCHER_CLI_EXE SOURCE_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CLI, SOURCE = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from nginx_site import Nginx, free_port, make_authority, render_site, trusting  # noqa: E402
from cli_test import publish  # noqa: E402
from wine_support import roaming_folder  # noqa: E402

FILES = 40
PARALLEL = 4


class InstallOverHttps(unittest.TestCase):
    def test_an_install_keeps_its_connections(self):
        work = Path(tempfile.mkdtemp(prefix="https-test-"))
        os.chmod(work, 0o755)  # nginx's workers read the folder as their own user
        app = "HttpsTest"
        folder = roaming_folder() / app
        try:
            dist = work / "dist"
            rng = random.Random(3)
            assets = {f"data/f{i:02d}.dat": rng.randbytes(2000 + i) for i in range(FILES)}
            publish(dist, {"bin/otclient.exe": b"MZ", "init.lua": b"print(1)", "modules/game.lua": b"x"}, assets,
                    "bin/otclient.exe")
            ca, key, certificate = make_authority(str(work))
            plain, tls = free_port(), free_port()
            server = Nginx(str(work), render_site(os.path.join(SOURCE, "packaging", "server", "nginx.conf"), str(dist),
                                                  key, certificate, plain, tls))
            try:
                server.wait_for(tls)
                folder.mkdir(parents=True, exist_ok=True)
                # A name, not the address: the certificate's DNS name is what Wine's TLS matches.
                (folder / "config.toml").write_text(f"base_url = 'https://localhost:{tls}/'\nparallel = {PARALLEL}\n"
                                                    "dev = true\n")
                done = subprocess.run(trusting(ca, ["wine", CLI, "--app-name", app, "update"]),
                                      env=dict(os.environ, WINEDEBUG="-all"), stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                for name, content in assets.items():
                    self.assertEqual((folder / name).read_bytes(), content, name)
                requests = server.requests()
                connections = {line[2].split()[-3] for line in requests}
                self.assertEqual(len(requests), FILES + 3 + 2, requests)
                self.assertLessEqual(len(connections), PARALLEL + 1,
                                     f"{len(requests)} requests came on {len(connections)} connections")
            finally:
                server.stop()
        finally:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
