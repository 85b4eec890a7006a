"""The operators' nginx site (packaging/server/nginx.conf) run on 127.0.0.1
with a certificate authority of the caller's own, and launcher-cli run so
that it trusts that authority alone: shared by the site's test and the
wire benchmark."""
import os
import re
import signal
import socket
import subprocess
import time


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


def render_site(site_conf, dist, key, certificate, plain_port, tls_port):
    """The operators' file with this machine's folder, certificate and ports: every value replaced must be there."""
    with open(site_conf) as site:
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
            raise AssertionError(f"{site_conf} no longer holds {pattern}")
    return text


# What each request leaves in the access log, split by Nginx.requests into
# the path, the status and the rest.
LOG_FORMAT = ('$request_uri $status "$http_range" "$http_if_range" $body_bytes_sent $connection $connection_requests '
              '"$sent_http_content_encoding"')


def trusting(ca, command):
    """A command run in a mount namespace of its own where the system's CA bundle is `ca` alone."""
    return ["unshare", "--mount", "sh", "-c", 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"', ca,
            *command]


class Nginx:
    def __init__(self, work, site, log_format=LOG_FORMAT):
        self.log = os.path.join(work, "access.log")
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as out:
            out.write(f"""daemon off;
master_process off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{}}
http {{
    log_format ranges '{log_format}';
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
