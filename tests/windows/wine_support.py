"""What the Windows build's Python tests share: running programs under Wine,
the Wine prefix's folders, and a static server on 127.0.0.1."""

import http.server
import os
import subprocess
import tempfile
import threading
import time
from pathlib import Path


def wine(*arguments, env=None, cwd=None, timeout=120):
    """Runs a program under Wine. Its output goes through files, not pipes: a
    process it starts (the game client) holds Wine's descriptors for as long
    as it runs, and a pipe would not end before it does."""
    environment = dict(os.environ, WINEDEBUG="-all", **(env or {}))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              env=environment, cwd=cwd, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(done.args, done.returncode, out.read().decode("utf-8", "replace"),
                                           err.read().decode("utf-8", "replace"))


def roaming_folder():
    return prefix_folder("APPDATA")


def local_folder():
    return prefix_folder("LOCALAPPDATA")


def prefix_folder(variable):
    """A folder of the Wine prefix's user, named by its variable, as a Unix path."""
    shown = wine("cmd", "/c", "echo %" + variable + "%").stdout.strip()
    return Path(subprocess.run(["winepath", "-u", shown], capture_output=True, text=True, check=True).stdout.strip())


class Server:
    """A static server of a folder on 127.0.0.1, as a server operator would run one."""

    def __init__(self, folder):
        handler = lambda *a, **k: http.server.SimpleHTTPRequestHandler(*a, directory=str(folder), **k)
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def windows_path(path):
    """The path as programs under Wine read it (Z:\\...)."""
    return subprocess.run(["winepath", "-w", str(path)], capture_output=True, text=True, check=True).stdout.strip()


def eventually(condition, seconds=30):
    """Whether the condition holds by the deadline, asked every 50 ms."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Background:
    """A program running under Wine while a test needs it; its output goes to
    a file. Ended (with every program of its image name) when it goes."""

    def __init__(self, program, env=None):
        self.image = Path(program).name
        self.output = tempfile.NamedTemporaryFile(prefix="wine-background-", delete=False)
        environment = dict(os.environ, WINEDEBUG="-all", **(env or {}))
        self.process = subprocess.Popen(["wine", str(program)], stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT, env=environment)

    def printed(self):
        return Path(self.output.name).read_text(encoding="utf-8", errors="replace")

    def close(self):
        wine("taskkill", "/f", "/im", self.image)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.output.close()
        os.unlink(self.output.name)
