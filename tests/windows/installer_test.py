#!/usr/bin/env python3
"""The player's installer under Wine, in silent mode: the program, its
shortcuts and its uninstall entry are put in place for this user alone; the
installed launcher starts and replaces itself where it is; the uninstaller
takes away everything of the program and nothing of the player's. And the
portable zip holds the release folder.

Usage: installer_test.py INSTALLER PORTABLE_ZIP RELEASE_FOLDER PROBE_B_EXE
"""

import hashlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from wine_support import (Background, Server, eventually, local_folder, prefix_folder, roaming_folder, windows_path,
                          wine)

INSTALLER, PORTABLE_ZIP, RELEASE, PROBE_B = (sys.argv[1:5] + [""] * 4)[:4]

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZentarvikLauncher"
SHORTCUT = "Zentarvik Launcher.lnk"


def registry_value(name):
    """The uninstall entry's value, or None when the entry or the value is missing."""
    done = wine("reg", "query", UNINSTALL_KEY, "/v", name)
    if done.returncode != 0:
        return None
    for line in done.stdout.splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and fields[0] == name:
            return fields[2].strip()
    return None


class Installer(unittest.TestCase):
    def setUp(self):
        self.program = local_folder() / "Programs" / "ZentarvikLauncher"
        self.start_menu = roaming_folder() / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        self.desktop = prefix_folder("USERPROFILE") / "Desktop"
        # The player's own: the game's installation and settings, and the logs.
        self.settings = roaming_folder() / "ZentarvikLauncher"
        self.logs = local_folder() / "ZentarvikLauncher"
        for folder in (self.program, self.settings, self.logs):
            shutil.rmtree(folder, ignore_errors=True)
        self.work = Path(tempfile.mkdtemp(prefix="windows-installer-"))
        self.dist = self.work / "dist"
        self.dist.mkdir()
        self.server = Server(self.dist)
        self.settings.mkdir(parents=True)
        (self.settings / "config.toml").write_text("base_url = '%s'\n" % self.server.url, encoding="utf-8")
        (self.settings / "game-file.dat").write_text("the player's game")

    def tearDown(self):
        self.server.close()
        if (self.program / "Uninstall.exe").exists():
            self.uninstall()
        for folder in (self.work, self.program, self.settings, self.logs):
            shutil.rmtree(folder, ignore_errors=True)

    def uninstall(self):
        """Runs the uninstaller silently; whether everything of the program went. It copies
        itself away and runs from there, so its end is its effects (the entry is its last)."""
        done = wine(str(self.program / "Uninstall.exe"), "/S")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return eventually(lambda: not self.program.exists() and not (self.start_menu / SHORTCUT).exists()
                          and not (self.desktop / SHORTCUT).exists() and registry_value("DisplayName") is None, 60)

    def publish(self, build):
        (self.dist / "ZentarvikLauncher.exe").write_bytes(build)
        (self.dist / "ZentarvikLauncher.exe.sha256").write_text(
            hashlib.sha256(build).hexdigest() + "  ZentarvikLauncher.exe\n")

    def launcher_log(self):
        log = self.logs / "launcher.log"
        return log.read_text(encoding="utf-8", errors="replace") if log.exists() else ""

    def test_installs_runs_replaces_itself_and_uninstalls_leaving_the_players_data(self):
        installed = wine(INSTALLER, "/S", timeout=180)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(sorted(p.name for p in self.program.iterdir()),
                         ["Uninstall.exe", "WebView2Loader.dll", "ZentarvikLauncher.exe", "launcher-cli.exe"])
        self.assertEqual((self.program / "ZentarvikLauncher.exe").read_bytes(),
                         (Path(RELEASE) / "ZentarvikLauncher.exe").read_bytes())
        self.assertTrue((self.start_menu / SHORTCUT).exists())
        self.assertTrue((self.desktop / SHORTCUT).exists())
        self.assertEqual(registry_value("DisplayName"), "Zentarvik Launcher")
        self.assertIn("Uninstall.exe", registry_value("UninstallString") or "")
        self.assertIn("Programs", registry_value("InstallLocation") or "")

        # Nothing published: the installed launcher goes on to its window,
        # which asks for the web runtime Wine lacks.
        launcher = Background(self.program / "ZentarvikLauncher.exe")
        try:
            self.assertTrue(eventually(lambda: "Error checking for app update" in self.launcher_log(), 60),
                            self.launcher_log() + launcher.printed())
            self.assertIsNone(launcher.process.poll(), "the launcher ended before its window")
            # Uninstalling now would leave the running launcher behind for ever: refused (in
            # place, so that its answer is its exit code), nothing removed.
            refused = wine(str(self.program / "Uninstall.exe"), "/S", "_?=" + windows_path(self.program))
            self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
            self.assertEqual(sorted(p.name for p in self.program.iterdir()),
                             ["Uninstall.exe", "WebView2Loader.dll", "ZentarvikLauncher.exe", "launcher-cli.exe"])
            self.assertTrue((self.start_menu / SHORTCUT).exists())
            self.assertEqual(registry_value("DisplayName"), "Zentarvik Launcher")
        finally:
            launcher.close()

        # A new build published: the installed launcher replaces itself in its folder.
        new_build = Path(PROBE_B).read_bytes()
        self.publish(new_build)
        output = self.work / "probe.out"
        updated = wine(str(self.program / "ZentarvikLauncher.exe"), "--de-novo",
                       env={"PROBE_OUTPUT": subprocess.run(["winepath", "-w", str(output)], capture_output=True,
                                                           text=True, check=True).stdout.strip()},
                       cwd=self.program)
        self.assertEqual(updated.returncode, 0, updated.stdout + updated.stderr)
        self.assertTrue(eventually(lambda: output.exists() and output.read_text() == "B --de-novo\n"),
                        self.launcher_log())
        self.assertEqual((self.program / "ZentarvikLauncher.exe").read_bytes(), new_build)

        self.assertTrue(self.uninstall(), [p.name for p in self.program.iterdir()] if self.program.exists() else
                        [p.name for p in self.start_menu.glob("*.lnk")])
        self.assertEqual((self.settings / "game-file.dat").read_text(), "the player's game")
        self.assertTrue((self.settings / "config.toml").exists())
        self.assertIn("Applying update", self.launcher_log())

    def test_without_a_desktop_shortcut_when_asked(self):
        installed = wine(INSTALLER, "/S", "/NODESKTOP", timeout=180)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertTrue((self.start_menu / SHORTCUT).exists())
        self.assertFalse((self.desktop / SHORTCUT).exists())


class PortableZip(unittest.TestCase):
    def test_it_holds_the_release_folder_at_its_top(self):
        with zipfile.ZipFile(PORTABLE_ZIP) as archive:
            names = sorted(archive.namelist())
            self.assertEqual(names, sorted(p.name for p in Path(RELEASE).iterdir()))
            for name in names:
                self.assertEqual(archive.read(name), (Path(RELEASE) / name).read_bytes(), name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
