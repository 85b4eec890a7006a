"""A real S3 store for the tests: Ceph's RADOS Gateway on 127.0.0.1 over one
monitor and one OSD kept in memory (memstore), started in a folder of its
own and gone with it. It stands up in about fifteen seconds.
"""
import os
import re
import socket
import subprocess
import time
import uuid

ACCESS_KEY = "LAUNCHERPUBLISHER"
SECRET_KEY = "launcher-publisher-secret"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RadosGateway:
    def __init__(self, work):
        self.folder = os.path.join(work, "ceph")
        for part in ("run", "log", "mon", "osd"):
            os.makedirs(os.path.join(self.folder, part))
        self.conf = os.path.join(self.folder, "ceph.conf")
        self.port = free_port()
        self.endpoint = f"http://127.0.0.1:{self.port}"
        self.processes = []
        fsid = str(uuid.uuid4())
        monitor = f"127.0.0.1:{free_port()}"
        with open(self.conf, "w") as out:
            out.write(f"""[global]
fsid = {fsid}
mon host = v2:{monitor}
auth cluster required = none
auth service required = none
auth client required = none
ms bind ipv6 = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
osd objectstore = memstore
memstore device bytes = 1073741824
run dir = {self.folder}/run
log file = {self.folder}/log/$name.log
admin socket = {self.folder}/run/$name.asok
mon data = {self.folder}/mon/$name
osd data = {self.folder}/osd/$name
[client.rgw]
rgw frontends = beast endpoint=127.0.0.1:{self.port}
debug rgw = 1
ms mon client mode = crc
""")
        try:
            self.stand_up(fsid, monitor)
        except BaseException:
            self.stop()  # nothing started is left behind
            raise

    def stand_up(self, fsid, monitor):
        monmap = os.path.join(self.folder, "monmap")
        self.run("monmaptool", "--create", "--fsid", fsid, "--addv", "a", f"[v2:{monitor}]", monmap)
        self.run("ceph-mon", "-c", self.conf, "--mkfs", "-i", "a", "--monmap", monmap)
        self.start("ceph-mon", "-c", self.conf, "-i", "a", "-f")
        osd_uuid = str(uuid.uuid4())
        osd = self.run("ceph", "-c", self.conf, "osd", "new", osd_uuid).strip()
        os.makedirs(os.path.join(self.folder, "osd", f"osd.{osd}"))
        self.run("ceph-osd", "-c", self.conf, "-i", osd, "--mkfs", "--osd-uuid", osd_uuid)
        self.start("ceph-osd", "-c", self.conf, "-i", osd, "-f")
        self.start("radosgw", "-c", self.conf, "-n", "client.rgw", "-f")
        self.wait_until_serving()
        self.run("radosgw-admin", "-c", self.conf, "-n", "client.rgw", "user", "create", "--uid=publisher",
                 "--display-name=Publisher", f"--access-key={ACCESS_KEY}", f"--secret-key={SECRET_KEY}")

    def run(self, *command):
        return subprocess.run(command, check=True, capture_output=True, text=True, timeout=120).stdout

    def start(self, *command):
        self.processes.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def wait_until_serving(self, seconds=180):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.25)
        raise RuntimeError("the RADOS Gateway did not start: " + self.log())

    def environment(self):
        """What launcher-publish push signs in with."""
        return {"AWS_ACCESS_KEY_ID": ACCESS_KEY, "AWS_SECRET_ACCESS_KEY": SECRET_KEY}

    def make_bucket(self, bucket):
        empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
        subprocess.run(["curl", "--silent", "--fail", "--aws-sigv4", "aws:amz:us-east-1:s3", "--user",
                        f"{ACCESS_KEY}:{SECRET_KEY}", "-H", f"x-amz-content-sha256: {empty}", "-X", "PUT",
                        f"{self.endpoint}/{bucket}"], check=True, timeout=60)

    def log(self):
        path = os.path.join(self.folder, "log", "client.rgw.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as log:
            return log.read()

    def requests(self):
        """(method, path, status) of each request the gateway served, in order."""
        return [(m.group(1), m.group(2), int(m.group(3)))
                for m in re.finditer(r'beast: \S+ \S+ - \S+ \[[^\]]*\] "(\w+) (\S+) HTTP/[\d.]+" (\d+)', self.log())]

    def stop(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
