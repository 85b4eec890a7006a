#!/usr/bin/env python3
"""The release folder as a player receives it: exactly the launcher, its
WebView2 loader and launcher-cli; the launcher a GUI program and the command
line a console one, both importing only Known DLLs; the launcher carries its
icon, version and manifest.

Usage: release_test.py RELEASE_FOLDER OBJDUMP
"""

import re
import subprocess
import sys
import unittest
from pathlib import Path

RELEASE = Path(sys.argv[1]) if len(sys.argv) > 1 else Path()
OBJDUMP = sys.argv[2] if len(sys.argv) > 2 else "objdump"

# Windows 10's Known DLLs: the loader takes them from System32 whatever lies
# beside the program. Any other system DLL is loaded at run time from
# System32 by name, never imported.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "gdi32.dll", "gdiplus.dll",
              "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll",
              "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll",
              "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class ReleaseFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = subprocess.run([OBJDUMP, "-p", str(RELEASE / "ZentarvikLauncher.exe")], capture_output=True,
                                     text=True, check=True).stdout

    def test_it_holds_what_a_player_needs_and_nothing_else(self):
        self.assertEqual(sorted(p.name for p in RELEASE.iterdir()),
                         ["WebView2Loader.dll", "ZentarvikLauncher.exe", "launcher-cli.exe"])

    def test_the_command_line_is_a_console_program_that_imports_only_known_dlls(self):
        headers = subprocess.run([OBJDUMP, "-p", str(RELEASE / "launcher-cli.exe")], capture_output=True, text=True,
                                 check=True).stdout
        self.assertRegex(headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertTrue(imported, headers[:2000])
        self.assertLessEqual(imported, KNOWN_DLLS, "not a Known DLL: %s" % (imported - KNOWN_DLLS))

    def test_the_launcher_is_a_gui_program_that_imports_only_known_dlls(self):
        self.assertRegex(self.headers, r"Subsystem\s+00000002\s+\(Windows GUI\)")
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", self.headers)}
        self.assertTrue(imported, self.headers[:2000])
        self.assertLessEqual(imported, KNOWN_DLLS, "not a Known DLL: %s" % (imported - KNOWN_DLLS))

    def test_its_manifest_takes_paths_past_max_path(self):
        self.assertRegex((RELEASE / "ZentarvikLauncher.exe").read_bytes(), rb"<longPathAware[^>]*>true</longPathAware>")

    def test_its_resources_hold_the_icon_version_and_manifest(self):
        heading = "The .rsrc Resource Directory section:"
        self.assertIn(heading, self.headers, "the launcher carries no resources")
        table = self.headers[self.headers.index(heading):]
        # The type table's own entries are the first level of the listing.
        types = {int(t, 16) for t in re.findall(r"^0[0-9a-f]{2}   Entry: ID: (0x[0-9a-f]+)", table, re.MULTILINE)}
        self.assertLessEqual({RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}, types, table[:1500])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
