#!/usr/bin/python3
"""A player without a mouse, through the real launcher window under Xvfb with
openbox, read from the accessibility tree a screen reader reads (AT-SPI):
Tab reaches ATUALIZAR with no invisible stop on the way, the update's end
keeps the focus on the main button (now JOGAR AGORA) and is reported as a
change of the status line's text (a line named for what it is, never for the
download under its tooltip) and of the button's face, the gear opens the
panel with the focus on its heading, and Escape closes it with the focus back
on the gear. Then, with the desktop's animations turned off, the progress
sweep stands still. Last, the page's own close button ends the launcher the
way its window's close does.

Run inside a D-Bus session of its own (ctest starts it with dbus-run-session);
it starts its own X server:
  keyboard_test.py LAUNCHER LAUNCHER_PUBLISH LAUNCHER_SAMPLE SAMPLE_CLIENT CLIPBOARD_MANAGER
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pyatspi
from gi.repository import GLib

LAUNCHER, PUBLISH, SAMPLE, SAMPLE_CLIENT, CLIPBOARD_MANAGER = sys.argv[1:6]
TITLE = "ZentarvikLauncher Launcher"


def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except Exception:  # no text interface
        return accessible.name


class Events:
    """Every focus event and every child added to a live region of the
    launcher, as (kind, role, name, the added child's text); where the
    focus is, as a screen reader learns it: from the last focus event. (WebKit
    reports a region's change as a child added to it; a text changed in place,
    not being an edit, is not reported.)"""

    def __init__(self):
        self.seen = []
        self.focus = None
        pyatspi.Registry.registerEventListener(
            self.record, "object:state-changed:focused", "object:children-changed:add")

    def record(self, event):
        try:
            if event.type.startswith("object:state-changed:focused") and not event.detail1:
                return
            app = event.source.getApplication()
            if app is None or app.name != "ZentarvikLauncher":
                return
            added = text_of(event.any_data) if event.type.startswith("object:children-changed:add") else ""
            self.seen.append((event.type, event.source.getRoleName(), event.source.name, added))
            if event.type.startswith("object:state-changed:focused"):
                self.focus = (event.source.getRoleName(), event.source.name)
        except Exception:  # an object gone before it was read
            pass


def pump(seconds):
    """Lets the accessibility events in for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def until(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump(0.2)
        value = condition()
        if value:
            return value
    raise AssertionError(f"never happened within {seconds} s: {what}")


def launcher_document():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "ZentarvikLauncher":
            found = pyatspi.findDescendant(app, lambda a: a.getRoleName() == "document web")
            if found is not None:
                return found
    return None


def find(document, role, name):
    return pyatspi.findDescendant(document, lambda a: a.getRoleName() == role and a.name == name)


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", f"^{TITLE}$"], capture_output=True, text=True).stdout
    return out.split()[0] if out.split() else None


def start_launcher(home, env_extra=None):
    env = dict(os.environ, HOME=home, GTK_A11Y="atspi")
    for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        env.pop(variable, None)
    env.update(env_extra or {})
    launcher = subprocess.Popen([LAUNCHER], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The id found is the one activated: a second search may meet a busy X server.
        window = until(window_id, 60, "the launcher's window")
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
    except BaseException:
        stop(launcher)
        raise
    return launcher


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()


def publish(work):
    sample = os.path.join(work, "sample")
    dist = os.path.join(work, "dist")
    subprocess.run([SAMPLE, "--out", sample, "--client-program", SAMPLE_CLIENT, "--assets", "20", "--revision", "1"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([PUBLISH, "build", "--client", os.path.join(sample, "client"), "--assets",
                    os.path.join(sample, "assets"), "--out", dist, "--preset", "1"], check=True, stdout=subprocess.DEVNULL)
    server = subprocess.Popen([PUBLISH, "serve", dist, "--port", "0"], stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    return server, line[line.index("http://127.0.0.1:"):].strip()


def write_config(home, base_url, dev=False):
    folder = os.path.join(home, ".config", "ZentarvikLauncher")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.toml"), "w") as config:
        config.write(f"base_url = '{base_url}'\nparallel = 4\n" + ("dev = true\n" if dev else ""))


def keyboard_path(work):
    server, base_url = publish(work)
    try:
        walk_the_update(work, base_url)
    finally:
        stop(server)


def walk_the_update(work, base_url):
    home = os.path.join(work, "home")
    write_config(home, base_url)
    events = Events()
    launcher = start_launcher(home)
    try:
        document = until(launcher_document, 60, "the page in the accessibility tree")
        update = until(lambda: find(document, "push button", "ATUALIZAR"), 90, "ATUALIZAR offered")

        # One whole Tab cycle: every stop is a named control of the page.
        stops = []
        for _ in range(6):
            key("Tab")
            pump(0.4)
            stops.append(events.focus)
        for stop_at in stops:
            assert stop_at is not None and stop_at[0] == "push button" and stop_at[1], f"a tab stop with no control: {stops}"
        assert ("push button", "ATUALIZAR") in stops, stops

        while events.focus != ("push button", "ATUALIZAR"):
            key("Tab")
            pump(0.3)
        key("Return")
        until(lambda: find(document, "push button", "JOGAR AGORA"), 180, "the update's end")
        pump(1)
        button = find(document, "push button", "JOGAR AGORA")
        assert button.getState().contains(pyatspi.STATE_FOCUSED), "the focus left the main button"
        told = [added for kind, role, _, added in events.seen
                if kind.startswith("object:children-changed:add") and role == "status bar" and "Bom jogo" in added]
        assert told, f"the status line's change was never reported: {events.seen[-20:]}"
        # What a reader names the line by is its role's name, never the raw download under the mouse's tooltip.
        line_names = {name for _, role, name, _ in events.seen if role == "status bar"}
        assert line_names == {"Situação"}, f"the status line was named {line_names}"
        # WebKit raises no name change: the button's new face is heard from the live label that names it.
        faces = [added for kind, role, _, added in events.seen
                 if kind.startswith("object:children-changed:add") and role == "section"]
        assert faces[-2:] == ["ATUALIZANDO...", "JOGAR AGORA"], f"the main button's new faces were not heard: {faces}"

        events.seen.clear()
        while events.focus != ("push button", "Abrir configurações"):
            key("Tab")
            pump(0.3)
        key("Return")
        until(lambda: events.focus == ("heading", "Reparar cliente"), 10, "focus on the panel's heading")
        key("Escape")
        until(lambda: events.focus == ("push button", "Abrir configurações"), 10, "focus back on the gear")
    finally:
        stop(launcher)


def silent_server():
    """A server that takes connections and never answers: the check stays under way."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    held = []
    threading.Thread(target=lambda: [held.append(listener.accept()) for _ in iter(int, 1)], daemon=True).start()
    return listener.getsockname()[1]


def bar_pixels(document):
    bar = find(document, "progress bar", "Progresso da atualização")
    x, y, width, height = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "rgb:-"],
                          capture_output=True, check=True).stdout


def sweep_frames(work, animations):
    home = os.path.join(work, f"home-{animations}")
    # No self-update check: it would wait on the silent server before the window opens.
    write_config(home, f"http://127.0.0.1:{silent_server()}/", dev=True)
    settings = os.path.join(home, ".config", "gtk-3.0")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "settings.ini"), "w") as ini:
        ini.write(f"[Settings]\ngtk-enable-animations={'true' if animations else 'false'}\n")
    launcher = start_launcher(home)
    try:
        document = until(launcher_document, 60, "the page in the accessibility tree")
        until(lambda: find(document, "progress bar", "Progresso da atualização"), 30, "the bar")
        pump(2)
        frames = set()
        for _ in range(8):
            frames.add(bar_pixels(document))
            time.sleep(0.17)
        return len(frames)
    finally:
        stop(launcher)


def tab_to(events, control):
    for _ in range(20):
        if events.focus == control:
            return
        key("Tab")
        pump(0.3)
    raise AssertionError(f"Tab never reached {control}; the focus is on {events.focus}")


def close_button_quits_like_the_window(work):
    """While the check waits on a silent server, the close button ends the
    launcher at once with status 0, the transfer abandoned, and hands the
    copied diagnostic to the desktop's clipboard manager on the way out (a
    process that just ended itself would take the clipboard with it)."""
    manager = subprocess.Popen([CLIPBOARD_MANAGER], stdout=subprocess.PIPE, text=True)
    try:
        assert manager.stdout.readline().strip() == "READY"
        home = os.path.join(work, "home-close")
        write_config(home, f"http://127.0.0.1:{silent_server()}/", dev=True)
        events = Events()
        launcher = start_launcher(home)
        try:
            until(launcher_document, 60, "the page in the accessibility tree")
            tab_to(events, ("push button", "Abrir configurações"))
            key("Return")
            until(lambda: events.focus == ("heading", "Reparar cliente"), 10, "focus on the panel's heading")
            tab_to(events, ("push button", "COPIAR DIAGNÓSTICO"))
            key("Return")
            copied = lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                                            text=True).stdout
            until(lambda: "Diagnostico" in copied(), 10, "the diagnostic on the clipboard")
            tab_to(events, ("push button", "Fechar launcher"))
            key("Return")
            try:
                status = launcher.wait(2)
            except subprocess.TimeoutExpired:
                raise AssertionError("the launcher was still running 2 s after its close button")
            assert status == 0, f"the close button ended the launcher with status {status}"
            ready, _, _ = select.select([manager.stdout], [], [], 5)
            saved = manager.stdout.readline() if ready else ""
            assert saved.startswith("SAVED Zentarvik Launcher - Diagnostico"), f"the clipboard was not handed over: {saved!r}"
        finally:
            stop(launcher)
    finally:
        manager.terminate()


def private_display():
    """An X server of this test's own (the number chosen by the server), so
    that its window manager never meets another test's windows."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                               "-noreset"],
                              pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        os.environ["DISPLAY"] = ":" + numbers.readline().strip()
    return server


def main():
    work = tempfile.mkdtemp(prefix="keyboard-test-")
    display = private_display()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        keyboard_path(work)
        moving = sweep_frames(work, animations=True)
        still = sweep_frames(work, animations=False)
        assert moving > 1, "the sweep never moved with animations on: the comparison shows nothing"
        assert still == 1, f"with animations off the sweep still moves ({still} different frames)"
        close_button_quits_like_the_window(work)
        print("the keyboard path, reduced motion and the close button hold")
    finally:
        wm.terminate()
        display.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
