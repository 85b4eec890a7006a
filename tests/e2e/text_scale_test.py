#!/usr/bin/env python3
"""The launcher window on a desktop with larger text (its font DPI raised,
as "Large Text" and a font scale do): the window grows with the text, so the
page keeps its designed layout. Each screen at 120, 144 and 192 dpi is
compared with the one at 96 dpi scaled to its size.

Usage: text_scale_test.py ZENTARVIK_LAUNCHER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

LAUNCHER = os.path.abspath(sys.argv[1])
DESIGNED = (760, 440)
# Root-mean-square difference, 0 to 1, that a scaled screen may show against
# the 96 dpi one: measured here 0.052-0.056 (text drawn at another size is
# hinted differently, edges resampled), and 0.18-0.22 for the page zoomed in
# a window that kept its size (the heading wrapped, buttons cut off).
MOST_DIFFERENCE = 0.10


def private_display():
    """An X server of this test's own: its font DPI is this test's to set."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                               "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        os.environ["DISPLAY"] = ":" + numbers.readline().strip()
    return server


def window_of(launcher):
    for _ in range(150):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(launcher.pid)],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError("the launcher window never showed")


def screen_at(work, dpi):
    """The launcher's window at `dpi`, once its page has settled: its size and a screenshot."""
    subprocess.run(["xrdb", "-load", "-"], input=f"Xft.dpi: {dpi}\n", text=True, check=True)
    home = os.path.join(work, f"home-{dpi}")
    config = os.path.join(home, ".config", "ZentarvikLauncher")
    os.makedirs(config)
    with open(os.path.join(config, "config.toml"), "w") as out:
        # Nobody listens there: every screen shows the same failed check.
        out.write("base_url = 'http://127.0.0.1:9/'\ndev = true\n")
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_CACHE_HOME", None)
    launcher = subprocess.Popen([LAUNCHER], env=env, cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = window_of(launcher)
        time.sleep(4)  # the page's first frame, its check's answer and the fade
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                                  check=True).stdout
        fields = dict(line.split("=", 1) for line in geometry.split())
        shot = os.path.join(work, f"screen-{dpi}.png")
        subprocess.run(["import", "-window", window, shot], check=True)
        return (int(fields["WIDTH"]), int(fields["HEIGHT"])), shot
    finally:
        launcher.terminate()
        launcher.wait(timeout=10)


def difference(reference, scaled_to, shot, work):
    resized = os.path.join(work, "reference-scaled.png")
    subprocess.run(["convert", reference, "-resize", f"{scaled_to[0]}x{scaled_to[1]}!", resized], check=True)
    measured = subprocess.run(["compare", "-metric", "RMSE", resized, shot, "null:"], capture_output=True, text=True)
    # "1234.5 (0.0188)": the normalised figure in brackets.
    return float(measured.stderr.split("(")[1].split(")")[0])


def main():
    work = tempfile.mkdtemp(prefix="text-scale-test-")
    display = private_display()
    try:
        size, reference = screen_at(work, 96)
        assert size == DESIGNED, f"at 96 dpi the window is {size}, not {DESIGNED}"
        for dpi in (120, 144, 192):
            expected = tuple(round(length * dpi / 96) for length in DESIGNED)
            size, shot = screen_at(work, dpi)
            assert size == expected, f"at {dpi} dpi the window is {size}, not {expected}"
            measured = difference(reference, size, shot, work)
            assert measured <= MOST_DIFFERENCE, f"at {dpi} dpi the screen differs from the designed one by {measured}"
            print(f"{dpi} dpi: {size[0]}x{size[1]}, {measured:.4f} from the 96 dpi screen scaled")
        print("the window follows the text scale at 120, 144 and 192 dpi")
    finally:
        display.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
