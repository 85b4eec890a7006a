#!/usr/bin/env python3
"""How the launcher window looks on three desktops, and against another build.

Usage: window_look.py BUILD [REFERENCE_BUILD] [SCREENSHOT_FOLDER]

On an Xvfb whose desktop is plain green, bare, under openbox and under a
compositing manager (xcompmgr): the main screen of an up-to-date
installation, the settings panel, and the main screen offering an update.
For each it reports what the window's corners show (the desktop's green when
they are cut away), and with a reference build, how far each screen differs
from the reference's away from the corners (the 32 px squares at each):
the largest step of a colour channel (0..255) and the share of pixels that
moved by more than 8.
"""
import os
import subprocess
import sys
import tempfile
import time

import window_bench as bench

WIDTH, HEIGHT, CORNER = 760, 440, 32
DESKTOP = (0, 0xC0, 0)
TITLE = "ZentarvikLauncher Launcher"


def screen_pixels(x, y, width=WIDTH, height=HEIGHT):
    """An area of the screen as RGB bytes: the window's, with whatever shows through its corners."""
    screen = subprocess.run(["import", "-silent", "-window", "root", "png:-"], capture_output=True, check=True).stdout
    return subprocess.run(["convert", "png:-", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8",
                           "rgb:-"], input=screen, capture_output=True, check=True).stdout


def at(pixels, x, y):
    offset = 3 * (y * WIDTH + x)
    return tuple(pixels[offset:offset + 3])


def in_corner(x, y):
    return (x < CORNER or x >= WIDTH - CORNER) and (y < CORNER or y >= HEIGHT - CORNER)


def difference(pixels, reference):
    """The largest channel difference away from the corners, and the share of pixels differing by more than 8."""
    largest, differing, counted = 0, 0, 0
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if in_corner(x, y):
                continue
            offset = 3 * (y * WIDTH + x)
            step = max(abs(pixels[offset + c] - reference[offset + c]) for c in range(3))
            largest = max(largest, step)
            differing += step > 8
            counted += 1
    return largest, differing / counted


def shots(build, homes, keep, label):
    """Each screen of one build, as RGB bytes."""
    found = {}
    for screen, home in homes.items():
        process = subprocess.Popen([os.path.join(build, "ZentarvikLauncher")], env=bench.run_env(home),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = bench.window_id(TITLE)
        bench.wait_for(lambda: bench.Shot(window).red(*bench.BUTTON) > bench.AVAILABLE_RED)
        if screen == "settings":
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Tab", "Return"], check=False)
        time.sleep(2)  # transitions over, the check's sweep at rest
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True).stdout
        place = dict(line.split("=") for line in geometry.split())
        found[screen] = screen_pixels(int(place["X"]), int(place["Y"]))
        if keep:
            subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "-depth", "8", "rgb:-",
                            os.path.join(keep, f"{label}-{screen}.png")], input=found[screen], check=True)
        bench.stop(process)
    return found


def main():
    build = sys.argv[1]
    reference = sys.argv[2] if len(sys.argv) > 2 else None
    keep = sys.argv[3] if len(sys.argv) > 3 else None
    if keep:
        os.makedirs(keep, exist_ok=True)
    work = tempfile.mkdtemp(prefix="window-look-")
    sample = os.path.join(work, "sample")
    subprocess.run([os.path.join(build, "launcher-sample"), "--out", sample, "--client-program",
                    os.path.join(build, "sample_client"), "--assets", "20", "--revision", "1"], check=True,
                   stdout=subprocess.DEVNULL)
    dist = os.path.join(work, "dist")
    subprocess.run([os.path.join(build, "launcher-publish"), "build", "--client", f"{sample}/client", "--assets",
                    f"{sample}/assets", "--out", dist, "--revision", "1"], check=True, stdout=subprocess.DEVNULL)
    server, base_url = bench.serve(dist)
    installed = bench.home_for(work, "installed", base_url)
    subprocess.run([os.path.join(build, "launcher-cli"), "update"], env=bench.run_env(installed), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    homes = {"main": installed, "settings": installed, "update": bench.home_for(work, "empty", base_url)}

    for desktop, helper in (("bare X", None), ("openbox", ["openbox"]), ("xcompmgr", ["xcompmgr"])):
        xvfb = bench.start_xvfb()
        subprocess.run(["xsetroot", "-solid", "#%02x%02x%02x" % DESKTOP], check=True)
        running = subprocess.Popen(helper, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) if helper else None
        time.sleep(1)
        try:
            tag = desktop.replace(" ", "-")
            now = shots(build, homes, keep, f"{tag}-build")
            desktop_colour = tuple(screen_pixels(0, 0, 1, 1))  # a compositor paints its own
            corners = {screen: at(pixels, 0, 0) == desktop_colour and at(pixels, WIDTH - 1, HEIGHT - 1) == desktop_colour
                       for screen, pixels in now.items()}
            line = f"{desktop:9} corners show the desktop: " + ", ".join(
                f"{screen} {'yes' if cut else 'no'}" for screen, cut in corners.items())
            if reference:
                before = shots(reference, homes, keep, f"{tag}-reference")
                line += "   away from the corners: " + ", ".join(
                    f"{screen} max {largest}, {share:.2%} > 8"
                    for screen, (largest, share) in ((s, difference(now[s], before[s])) for s in now))
            print(line, flush=True)
        finally:
            if running:
                running.terminate()
                running.wait()
            xvfb.terminate()
            xvfb.wait()
    server.shutdown()


if __name__ == "__main__":
    main()
