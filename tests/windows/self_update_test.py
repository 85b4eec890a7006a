#!/usr/bin/env python3
"""The launcher replacing itself under Wine, with real programs.

Usage: self_update_test.py PROBE_A_EXE PROBE_B_EXE

Build A runs from a folder of its own as ZentarvikLauncher.exe; build B is
served. A moves itself aside, moves B in, restarts into B with its own
arguments and ends; the next start removes what A left behind.
"""

import hashlib
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from wine_support import Server, eventually, local_folder, roaming_folder, windows_path, wine

PROBE_A = sys.argv[1] if len(sys.argv) > 1 else ""
PROBE_B = sys.argv[2] if len(sys.argv) > 2 else ""


class WindowsSelfUpdateCycle(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="windows-self-update-"))
        self.dist = self.work / "dist"
        self.dist.mkdir()
        new_build = Path(PROBE_B).read_bytes()
        (self.dist / "ZentarvikLauncher.exe").write_bytes(new_build)
        (self.dist / "ZentarvikLauncher.exe.sha256").write_text(
            hashlib.sha256(new_build).hexdigest() + "  ZentarvikLauncher.exe\n")
        self.server = Server(self.dist)
        # The probe's name is the launcher's: so are its folders in the prefix.
        self.settings = roaming_folder() / "ZentarvikLauncher"
        self.logs = local_folder() / "ZentarvikLauncher"
        for folder in (self.settings, self.logs):
            shutil.rmtree(folder, ignore_errors=True)
        self.settings.mkdir(parents=True)
        (self.settings / "config.toml").write_text("base_url = '%s'\n" % self.server.url, encoding="utf-8")
        self.folder = self.work / "Pasta do Launcher"
        self.folder.mkdir()
        self.launcher = self.folder / "ZentarvikLauncher.exe"
        shutil.copy(PROBE_A, self.launcher)
        self.output = self.work / "probe.out"

    def tearDown(self):
        self.server.close()
        for folder in (self.work, self.settings, self.logs):
            shutil.rmtree(folder, ignore_errors=True)

    def start(self, *arguments):
        # From its own folder: a source tree's CMakeLists.txt would mean development.
        return wine(str(self.launcher), *arguments, env={"PROBE_OUTPUT": windows_path(self.output)}, cwd=self.folder)

    def printed(self):
        return self.output.read_text() if self.output.exists() else ""

    def test_the_old_build_restarts_into_the_new_one_and_its_file_goes_at_the_next_start(self):
        first = self.start("--flag", "two words")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertTrue(eventually(lambda: self.printed() == "B --flag two words\n"), self.printed())
        self.assertEqual(self.launcher.read_bytes(), Path(PROBE_B).read_bytes())
        self.assertFalse((self.folder / ".ZentarvikLauncher.exe.new").exists())

        second = self.start("again")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertEqual(self.printed(), "B --flag two words\nB again\n")
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["ZentarvikLauncher.exe"])
        log = (self.logs / "launcher.log").read_text(encoding="utf-8")
        self.assertEqual(log.count('msg="Applying update"'), 1, log)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
