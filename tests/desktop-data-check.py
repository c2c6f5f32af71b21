#!/usr/bin/env python3
"""Holds the installed desktop data against the program and against each other.

desktop-data-check.py VERSION DESKTOP_FILE METAINFO CHANGELOG LOCAL_FILES_H [MIME_GLOBS]

- The desktop file's MimeType list offers the window for the type of every extension the
  intake takes from a folder (app/LocalFiles.h), as the shared MIME database names them.
- The AppStream data provides exactly the desktop file's types.
- The newest AppStream release and the package changelog's newest entry are VERSION.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    version, desktop, metainfo, changelog, local_files = sys.argv[1:6]
    globs = sys.argv[6] if len(sys.argv) > 6 else "/usr/share/mime/globs2"
    faults = []

    mime_types = re.search(r"^MimeType=(.*)$", read(desktop), re.M).group(1).strip(";").split(";")

    extensions = re.findall(r'"(\w+)"', re.search(r"supportedExtensions = \{([^}]*)\}", read(local_files)).group(1))
    type_of = {}
    for line in read(globs).splitlines():
        fields = line.split(":")
        if len(fields) >= 3 and fields[2].startswith("*.") and fields[1].startswith("image/"):
            type_of.setdefault(fields[2][2:].lower(), fields[1])
    for extension in extensions:
        wanted = type_of.get(extension)
        if wanted is None:
            faults.append(f"the MIME database has no image type for .{extension}")
        elif wanted not in mime_types:
            faults.append(f"{desktop}: MimeType lacks {wanted} (.{extension} files)")

    component = ElementTree.parse(metainfo).getroot()
    provided = [m.text for m in component.findall("provides/mediatype")]
    if sorted(provided) != sorted(mime_types):
        faults.append(f"{metainfo}: provides {sorted(provided)}, the desktop file {sorted(mime_types)}")

    releases = component.findall("releases/release")
    newest = releases[0].get("version") if releases else None
    if newest != version:
        faults.append(f"{metainfo}: the newest release is {newest}, the project's version {version}")
    entry = re.match(r"\S+ \(([^)]+)\)", read(changelog))
    if not entry or entry.group(1) != version:
        faults.append(f"{changelog}: the newest entry is {entry and entry.group(1)}, the project's version {version}")

    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
