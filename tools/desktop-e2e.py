#!/usr/bin/python3
"""Drives the real nimbrel-desktop through the accessibility bus (AT-SPI), the way a screen
reader or a user sees it: controls are found by their names, every step waits for the state it
expects. Run by tools/desktop-e2e.sh, which provides the display, the bus and private folders."""

import argparse
import os
import subprocess
import sys
import time

import pyatspi

PATIENCE = 30.0  # seconds for any one step; the slowest is a sanitizer build's first inspection


class Failure(Exception):
    pass


def wait(condition, what, patience=PATIENCE):
    """Polls `condition` every 20 ms until it returns something true; that value is returned."""
    end = time.monotonic() + patience
    while True:
        try:
            value = condition()
        except Exception:  # the tree changes under us while the window updates
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.02)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        node = desktop.getChildAtIndex(i)
        if node is not None and node.name == "Nimbrel":
            return node
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name, must_show=True):
    """The first node below `root` with this role and name (a callable name is a test)."""
    pending = [root]
    while pending:
        node = pending.pop(0)
        if node is None:
            continue
        matches = name(node.name) if callable(name) else node.name == name
        if node.getRoleName() == role and matches and (not must_show or showing(node)):
            return node
        pending.extend(node.getChildAtIndex(i) for i in range(node.childCount))
    return None


def press(node):
    node.queryAction().doAction(0)


def control(role, name):
    return wait(lambda: find(application(), role, name), f'{role} "{name}"')


STARTED = []


def launch(app, env, *files):
    log = open(os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"), f"app-{len(STARTED)}.log"), "w+")
    process = subprocess.Popen([app, *files], env=env, stdout=log, stderr=subprocess.STDOUT)
    STARTED.append((process, log))
    wait(application, "the application on the accessibility bus")
    control("push button", "Add files or folder")
    return process


def load_sample():
    press(control("push button", "Load Sample AI Photo"))
    control("label", "GPS Location, before: Present")
    control("label", "GPS Location, after: None found")


def window_id():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Nimbrel$"],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def click(node):
    """A mouse click in the middle of the control, where a user would click."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "1"], check=True)


def keys(*names):
    """Types keys into the window (the X server's test extension, as a keyboard would)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id()], check=True)
    if names:
        subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def quit_app(process):
    keys("ctrl+q")
    try:
        status = process.wait(PATIENCE)
    except subprocess.TimeoutExpired:
        raise Failure("Ctrl+Q did not end the app")
    if status != 0:
        raise Failure(f"the app ended with status {status}")


def export_into(folder):
    """Presses the first export button and picks `folder` in the dialog."""
    press(control("push button", lambda n: n in ("Export clean copy", "Export all copies")))
    dialog = wait(lambda: find(application(), "dialog", "Save Copies"), "the folder dialog")
    field = wait(lambda: find(dialog, "text", lambda n: True), "the dialog's folder field")
    field.queryEditableText().setTextContents(folder)
    press(wait(lambda: find(dialog, "push button", "Save copies here"), "the dialog's save button"))


def delivered(folder, count):
    """What arrived in `folder`, once `count` items are there (a hidden folder is work in progress)."""
    items = sorted(name for name in os.listdir(folder) if not name.startswith("."))
    return items if len(items) == count else None


def exif(path, *tags):
    return subprocess.run(["exiftool", "-s3", *tags, path], capture_output=True, text=True).stdout.strip()


def run(args):
    env = dict(os.environ)
    out = os.path.join(args.work, "out")
    os.makedirs(out, exist_ok=True)
    app = os.path.join(args.bin, "nimbrel-desktop")

    process = launch(app, env)
    load_sample()

    # The default preset keeps the copyright and removes the rest.
    export_into(out)
    first = wait(lambda: delivered(out, 1), "the first export")[0]
    if not first.startswith("Nimbrel Copies "):
        raise Failure("unexpected delivery " + first)
    copy = os.path.join(out, first, "Roveruva-clean.png")
    for name in ("Roveruva-clean.png", "Audit.json", "Audit.csv"):
        if not os.path.isfile(os.path.join(out, first, name)):
            raise Failure(f"{name} missing from {first}")
    if "Roveruva" not in exif(copy, "-PNG:Copyright"):
        raise Failure("the default preset lost the copyright")
    if exif(copy, "-GPSLatitude", "-SerialNumber", "-Parameters"):
        raise Failure("GPS, serial or prompt left in the copy")

    # Switch to "Full Zero-Trace Strip": the explanation follows at once, the findings after
    # the new inspection; the next export carries no copyright.
    picker = control("combo box", lambda n: True)
    click(picker)
    wait(lambda: picker.getState().contains(pyatspi.STATE_EXPANDED), "the preset menu")
    keys("Down", "Down", "Return")
    control("label", lambda n: n.startswith("Removes ancillary metadata"))
    control("label", "GPS Location, after: None found")
    export_into(out)
    items = wait(lambda: delivered(out, 2), "the second export")
    second = next(item for item in items if item != first)
    if exif(os.path.join(out, second, "Roveruva-clean.png"), "-PNG:Copyright"):
        raise Failure("the full preset kept the copyright")
    with open(os.path.join(out, second, "Audit.json"), encoding="utf-8") as audit:
        if '"Full Zero-Trace Strip"' not in audit.read():
            raise Failure("the audit names another preset")

    # A second launch hands its file to this window and ends.
    handed = os.path.join(args.work, "handed.png")
    subprocess.run([os.path.join(args.bin, "nimbrel"), "sample", handed], check=True, stdout=subprocess.DEVNULL)
    second_launch = subprocess.run([app, handed], env=env, timeout=PATIENCE)
    if second_launch.returncode != 0:
        raise Failure(f"the second launch ended with status {second_launch.returncode}")
    queue = control("list", "Queued files")
    wait(lambda: queue.childCount == 2 and find(queue, "list item", "handed.png", must_show=False),
         "the handed-over file in the queue")
    control("label", "GPS Location, before: Present")
    windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Nimbrel$"],
                             capture_output=True, text=True).stdout.split()
    if len(windows) != 1:
        raise Failure(f"{len(windows)} windows")

    quit_app(process)
    print("desktop-e2e: PASS")


def screenshots(args):
    os.makedirs(args.screenshots, exist_ok=True)
    app = os.path.join(args.bin, "nimbrel-desktop")
    for look, theme in (("light", "Adwaita"), ("dark", "Adwaita:dark")):
        env = dict(os.environ, QT_QPA_PLATFORMTHEME="gtk3", GTK_THEME=theme)
        process = launch(app, env)
        load_sample()
        subprocess.run(["xdotool", "mousemove", "1279", "899"], check=True)
        target = os.path.join(args.screenshots, f"window-{look}.png")
        time.sleep(0.3)  # the last repaint after the mouse left the button
        subprocess.run(["import", "-window", window_id(), target], check=True)
        quit_app(process)
        print("desktop-e2e: wrote " + target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    try:
        screenshots(args) if args.screenshots else run(args)
    except Failure as failure:
        print("desktop-e2e: FAIL: " + str(failure), file=sys.stderr)
        for process, log in STARTED:
            if process.poll() is None:
                process.terminate()
                process.wait()
            log.seek(0)
            for line in log:
                print("  app: " + line.rstrip(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
