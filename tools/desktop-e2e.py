#!/usr/bin/python3
"""Drives the real nimbrel-desktop through the accessibility bus (AT-SPI), the way a screen
reader or a user sees it: controls are found by their names, every step waits for the state it
expects. Run by tools/desktop-e2e.sh, which provides the display, the bus and private folders."""

import argparse
import os
import shutil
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


def export_into_pictures():
    """Presses the first export button and accepts GTK's own folder dialog (what the window opens
    under the GTK platform theme, on the bus as an application of its own) where it opens, in
    ~/Pictures."""
    press(control("push button", lambda n: n in ("Export clean copy", "Export all copies")))
    chooser = wait(lambda: find(pyatspi.Registry.getDesktop(0), "file chooser", "Save Copies"), "GTK's folder dialog")
    press(wait(lambda: find(chooser, "push button", "Save copies here"), "the dialog's save button"))
    return os.path.join(os.environ["HOME"], "Pictures")


def delivered(folder, count):
    """What arrived in `folder`, once `count` items are there (a hidden folder is work in progress)."""
    items = sorted(name for name in os.listdir(folder) if not name.startswith("."))
    return items if len(items) == count else None


def make_kinds(nimbrel, folder):
    """One small image of each kind the batches are made of, as {kind: path}: the built-in sample
    (AI, prompt, GPS and serial), a JPEG with a GPS position, one with a camera serial, one with
    both, plain PNG and JPEG files, and a JPEG cut off in its image data."""
    os.makedirs(folder, exist_ok=True)
    kinds = {kind: os.path.join(folder, kind + ext) for kind, ext in (
        ("sample", ".png"), ("plain-png", ".png"), ("plain-jpg", ".jpg"), ("gps", ".jpg"), ("serial", ".jpg"),
        ("gps-serial", ".jpg"), ("damaged", ".jpg"))}
    subprocess.run([nimbrel, "sample", kinds["sample"]], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["convert", "-size", "48x32", "gradient:#7a9-#357", kinds["plain-png"]], check=True)
    subprocess.run(["convert", "-size", "48x32", "gradient:#c96-#634", "-quality", "85", kinds["plain-jpg"]],
                   check=True)
    gps = ["-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522", "-GPSLongitudeRef=E"]
    serial = ["-SerialNumber=SN-20471"]
    for kind, tags in (("gps", gps), ("serial", serial), ("gps-serial", gps + serial)):
        shutil.copyfile(kinds["plain-jpg"], kinds[kind])
        subprocess.run(["exiftool", "-q", "-overwrite_original", *tags, kinds[kind]], check=True)
    subprocess.run(["convert", "-seed", "7", "-size", "96x64", "plasma:fractal", "-quality", "90",
                    kinds["damaged"]], check=True)
    with open(kinds["damaged"], "rb+") as damaged:
        damaged.truncate(os.path.getsize(kinds["damaged"]) // 2)
    return kinds


def fill_folder(folder, kinds, names):
    """Copies kinds[kind] to folder/NAME.EXT for each (NAME, kind); returns the file names."""
    os.makedirs(folder)
    files = []
    for name, kind in names:
        files.append(name + os.path.splitext(kinds[kind])[1])
        shutil.copyfile(kinds[kind], os.path.join(folder, files[-1]))
    return files


def batch_kind(number):
    """IMG_0001 to IMG_0200: 20 samples, 20 GPS, 10 serial, IMG_0042 damaged, the rest plain."""
    if number == 42:
        return "damaged"
    if number % 10 == 1:
        return "sample"
    if number % 10 == 4:
        return "gps"
    if number % 20 == 7:
        return "serial"
    return "plain-png" if number % 2 else "plain-jpg"


def summary(start):
    """The line above the queue, once it starts with `start` and no file is left to check."""
    label = find(application(), "label", lambda n: n.startswith(start))
    return label.name if label is not None and "to check" not in label.name else None


def row(queue, name):
    for i in range(queue.childCount):
        item = queue.getChildAtIndex(i)
        if item is not None and item.getRoleName() == "list item" and item.name == name:
            return item
    return None


def check_batch(args, app, env, kinds):
    """200 files with one damaged: the export stops at it and saves nothing, the file is named
    and selected; once the files that cannot be cleaned are removed, 199 clean copies arrive."""
    folder = os.path.join(args.work, "batch")
    files = fill_folder(folder, kinds, [(f"IMG_{n:04}", batch_kind(n)) for n in range(1, 201)])
    dest = os.path.join(args.work, "batch-out")
    os.makedirs(dest)

    queue = control("list", "Queued files")
    keys("ctrl+shift+Delete")
    wait(lambda: queue.childCount == 0, "the cleared queue")
    handing = subprocess.run([app, folder], env=env, timeout=PATIENCE)
    if handing.returncode != 0:
        raise Failure(f"the launch with the folder ended with status {handing.returncode}")
    risks = " \u00b7 20 AI \u00b7 20 prompt \u00b7 40 GPS \u00b7 30 serial"
    line = wait(lambda: summary("200 files"), "the summary of 200 checked files", patience=2 * PATIENCE)
    if line != "200 files" + risks + " \u00b7 1 cannot be cleaned":
        raise Failure(f'the summary reads "{line}"')
    if queue.childCount != 200:
        raise Failure(f"{queue.childCount} rows in the queue")

    export_into(dest)
    status = "IMG_0042.jpg: The file is damaged or its container is unsupported."
    wait(lambda: find(application(), "label", status), f'the status "{status}"', patience=2 * PATIENCE)
    if os.listdir(dest):
        raise Failure(f"the failed export left {os.listdir(dest)}")
    damaged = wait(lambda: row(queue, "IMG_0042.jpg"), "the damaged row")
    if not damaged.description.startswith("Selected. Cannot be cleaned:"):
        raise Failure(f'the damaged row reads "{damaged.description}"')

    press(control("push button", "Remove files that cannot be cleaned"))
    line = wait(lambda: summary("199 files"), "the summary of the 199 files left")
    if line != "199 files" + risks:
        raise Failure(f'after the removal the summary reads "{line}"')
    export_into(dest)
    delivery = wait(lambda: delivered(dest, 1), "the second batch export", patience=2 * PATIENCE)[0]
    if not delivery.startswith("Nimbrel Copies "):
        raise Failure("unexpected delivery " + delivery)
    copies = os.path.join(dest, delivery)
    clean = {f"{stem}-clean{ext}" for stem, ext in map(os.path.splitext, files) if stem != "IMG_0042"}
    arrived = set(os.listdir(copies))
    if arrived != clean | {"Audit.json", "Audit.csv"}:
        raise Failure(f"{len(arrived)} items arrived; missing {sorted(clean - arrived)[:5]}, "
                      f"unexpected {sorted(arrived - clean)[:5]}")
    left = subprocess.run(["exiftool", "-q", "-q", "-if", "$GPSLatitude or $SerialNumber", "-p", "$FileName", copies],
                          capture_output=True, text=True).stdout.split()
    if left:
        raise Failure(f"GPS or serial left in {left[:5]}")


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

    check_batch(args, app, env, make_kinds(os.path.join(args.bin, "nimbrel"), os.path.join(args.work, "kinds")))
    quit_app(process)
    print("desktop-e2e: PASS")


SHOWN = [("Roveruva", "sample"), ("Harbour at dawn", "gps"), ("IMG_0042", "damaged"), ("Market street", "gps"),
         ("Night train", "gps-serial"), ("Portrait test", "serial"), ("Scan 01", "plain-png"),
         ("Scan 02", "plain-png"), ("Studio still life", "plain-jpg"), ("Workflow draft", "sample")]


def screenshots(args):
    """The window with a folder of ten files after an export that stopped at the damaged one, its
    row marked, and the sample selected so that its findings show."""
    os.makedirs(args.screenshots, exist_ok=True)
    app = os.path.join(args.bin, "nimbrel-desktop")
    kinds = make_kinds(os.path.join(args.bin, "nimbrel"), os.path.join(args.work, "kinds"))
    folder = os.path.join(args.work, "Photos")
    fill_folder(folder, kinds, SHOWN)
    os.makedirs(os.path.join(os.environ["HOME"], "Pictures"))
    for look, theme in (("light", "Adwaita"), ("dark", "Adwaita:dark")):
        env = dict(os.environ, QT_QPA_PLATFORMTHEME="gtk3", GTK_THEME=theme)
        process = launch(app, env, folder)
        wait(lambda: summary(f"{len(SHOWN)} files"), "the checked folder")
        export_into_pictures()
        control("push button", "Remove files that cannot be cleaned")
        click(wait(lambda: row(control("list", "Queued files"), "Roveruva.png"), "the sample's row"))
        control("label", "GPS Location, before: Present")
        subprocess.run(["xdotool", "mousemove", "1279", "899"], check=True)
        target = os.path.join(args.screenshots, f"window-{look}.png")
        time.sleep(0.3)  # the last repaint after the mouse left the row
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
