#!/usr/bin/env python3
"""Authenticode as a publisher signs a release: with a certificate made for
this run, scripts/package-windows signs the launcher, launcher-cli and the
installer it builds; osslsigncode verifies each, refuses a changed byte and
an unsigned file, and the signed programs still run.

Usage: signing_test.py SOURCE_DIR RELEASE_FOLDER LAUNCHER_CLI ICON VERSION
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from wine_support import wine

SOURCE, RELEASE, LAUNCHER_CLI, ICON, VERSION = (sys.argv[1:6] + [""] * 5)[:5]


def verify(program, certificate):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate), "-in", str(program)],
                          capture_output=True, text=True)


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="windows-signing-"))
        cls.certificate = cls.work / "publisher.pem"
        key = cls.work / "publisher.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=Zentarvik Test Publisher", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", str(key), "-out", str(cls.certificate)], check=True, capture_output=True)
        cls.release = cls.work / "release"
        shutil.copytree(RELEASE, cls.release)
        cls.cli = cls.release / "launcher-cli.exe"
        cls.out = cls.work / "out"
        environment = dict(os.environ, LAUNCHER_SIGN_CERT=str(cls.certificate), LAUNCHER_SIGN_KEY=str(key))
        cls.packed = subprocess.run([str(Path(SOURCE) / "scripts" / "package-windows"), str(cls.release), ICON,
                                     VERSION, str(cls.out)], env=environment, capture_output=True,
                                    text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_each_program_and_the_installer_carry_a_signature_that_verifies(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stdout + self.packed.stderr)
        for program in (self.release / "ZentarvikLauncher.exe", self.cli, self.out / "ZentarvikLauncher-setup.exe"):
            verified = verify(program, self.certificate)
            self.assertEqual(verified.returncode, 0, "%s\n%s%s" % (program, verified.stdout, verified.stderr))
        with zipfile.ZipFile(self.out / "ZentarvikLauncher-portable.zip") as archive:
            for program in ("ZentarvikLauncher.exe", "launcher-cli.exe"):
                self.assertEqual(archive.read(program), (self.release / program).read_bytes(), program)

    def test_a_changed_byte_or_no_signature_is_refused(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stdout + self.packed.stderr)
        changed = self.work / "changed.exe"
        data = bytearray(self.cli.read_bytes())
        data[len(data) // 3] ^= 0xFF
        changed.write_bytes(bytes(data))
        for program in (changed, Path(LAUNCHER_CLI)):
            self.assertNotEqual(verify(program, self.certificate).returncode, 0, program)

    def test_the_signed_cli_still_runs(self):
        self.assertEqual(self.packed.returncode, 0, self.packed.stdout + self.packed.stderr)
        ran = wine(str(self.cli), "--help")
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)
        self.assertIn("launcher-cli", ran.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
