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
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PUBLISH, CLI, SOURCE = sys.argv[1:4]
SITE_CONF = os.path.join(SOURCE, "packaging", "server", "nginx.conf")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def make_authority(folder):
    """A certificate authority of the test's own, and the server's certificate for 127.0.0.1 signed by it."""
    ca_key, ca, key, request, certificate = (os.path.join(folder, name) for name in
                                             ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Zentarvik test authority")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(folder, "san.cnf")
    with open(extensions, "w") as out:
        out.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", certificate,
        "-days", "2", "-extfile", extensions)
    return ca, key, certificate


def render_site(dist, key, certificate, plain_port, tls_port):
    """The operators' file with this machine's folder, certificate and ports: every value replaced must be there."""
    with open(SITE_CONF) as site:
        text = site.read()
    replacements = [
        (r"^\s*listen \[::\]:\d+[^;]*;\n", "", re.M),
        (r"listen 80;", f"listen 127.0.0.1:{plain_port};", 0),
        (r"listen 443 ssl http2;", f"listen 127.0.0.1:{tls_port} ssl http2;", 0),
        (r"server_name launcher\.example\.com;", "server_name 127.0.0.1;", 0),
        (r"/etc/ssl/zentarvik/fullchain\.pem", certificate, 0),
        (r"/etc/ssl/zentarvik/privkey\.pem", key, 0),
        (r"root /srv/zentarvik/dist;", f"root {dist};", 0),
        (r"return 301 https://\$host\$request_uri;", f"return 301 https://$host:{tls_port}$request_uri;", 0),
    ]
    for pattern, replacement, flags in replacements:
        text, count = re.subn(pattern, replacement, text, flags=flags)
        if count == 0:
            raise AssertionError(f"{SITE_CONF} no longer holds {pattern}")
    return text


class Nginx:
    def __init__(self, work, site):
        self.log = os.path.join(work, "access.log")
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""daemon off;
master_process off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{}}
http {{
    log_format ranges '$request_uri $status "$http_range" "$http_if_range" $body_bytes_sent $connection $connection_requests "$sent_http_content_encoding"';
    access_log {self.log} ranges;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
{site}
}}
""")
        run("nginx", "-t", "-q", "-p", work, "-c", conf)
        self.process = subprocess.Popen(["nginx", "-p", work, "-c", conf], stderr=subprocess.PIPE)

    def wait_for(self, port):
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("nginx never listened")

    def requests(self):
        with open(self.log) as log:
            return [line.split(" ", 2) for line in log.read().splitlines()]

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        self.process.wait(timeout=10)


class ServedByNginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="nginx-test-")
        cls.dist = os.path.join(cls.work, "dist")
        cls.source = os.path.join(cls.work, "source")
        cls.ca, key, certificate = make_authority(cls.work)
        cls.plain, cls.tls = free_port(), free_port()
        cls.server = Nginx(cls.work, render_site(cls.dist, key, certificate, cls.plain, cls.tls))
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
    def publish(cls, revision):
        for name, data in cls.files.items():
            path = os.path.join(cls.source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        run(PUBLISH, "build", "--client", f"{cls.source}/client", "--assets", f"{cls.source}/assets", "--out",
            cls.dist, "--revision", str(revision), "--preset", "0")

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
        command = ["unshare", "--mount", "sh", "-c",
                   'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', self.ca, CLI, *arguments]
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

        # A new world, fetched whole: killed part way down, then continued with a range.
        rng = random.Random(5)
        self.files["assets/data/world.dat"] = bytes(48 + (b & 15) for b in rng.randbytes(2 << 20))
        self.publish(2)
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
