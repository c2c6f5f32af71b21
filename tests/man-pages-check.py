#!/usr/bin/env python3
"""Holds the manual pages against the programs' own --help.

man-pages-check.py NIMBREL NIMBREL_DESKTOP PAGES_DIR

Every command that `nimbrel --help` lists must have an entry in nimbrel(1)'s COMMANDS whose
synopsis names the options of `nimbrel COMMAND --help`, every option a help text names must
have an entry in OPTIONS, and the pages may list nothing the programs no longer have. The
same holds for nimbrel-desktop(1) and `nimbrel-desktop --help`, which must answer without a
display.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")
BOLD_OPTION = re.compile(r"\*(--?[A-Za-z][\w-]*)\*")


def help_text(*command):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=60)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} exited {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def listed_commands(tool_help):
    """The commands of the "Commands:" block: its lines indented by two spaces."""
    block = tool_help.split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines() if re.match(r"  \S", line)]


def sections(page):
    """A page's sections by name, each as its lines."""
    out, name = {}, None
    for line in page.splitlines():
        heading = re.match(r"# (.+)", line)
        if heading:
            name = heading.group(1)
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def entries(lines):
    """The term lines of a section (those that start with a bold word), by their first word."""
    out = {}
    for line in lines:
        term = re.match(r"\*([^*]+)\*(.*)", line)
        if term:
            out[term.group(1)] = line
    return out


def options_of(text):
    return set(OPTION.findall(text))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    nimbrel, desktop, pages = sys.argv[1:4]
    faults = []

    page = sections(read(os.path.join(pages, "nimbrel.1.scd")))
    documented = entries(page["COMMANDS"])
    documented_options = {o for line in entries(page["OPTIONS"]).values() for o in BOLD_OPTION.findall(line)}
    tool_help = help_text(nimbrel, "--help")
    commands = listed_commands(tool_help)
    all_options = options_of(tool_help)
    for command in commands:
        command_help = help_text(nimbrel, command, "--help")
        options = options_of(command_help)
        all_options |= options
        if command not in documented:
            faults.append(f"nimbrel(1): command '{command}' is missing from COMMANDS")
            continue
        usage = options - {"--help"}
        synopsis = set(BOLD_OPTION.findall(documented[command]))
        for option in sorted(usage - synopsis):
            faults.append(f"nimbrel(1): '{command}' in COMMANDS does not name {option}")
        for option in sorted(synopsis - usage):
            faults.append(f"nimbrel(1): '{command}' in COMMANDS names {option}, which its --help does not")
    for command in sorted(set(documented) - set(commands)):
        faults.append(f"nimbrel(1): COMMANDS has '{command}', which nimbrel --help does not list")
    for option in sorted(all_options - documented_options):
        faults.append(f"nimbrel(1): option {option} is missing from OPTIONS")
    for option in sorted(documented_options - all_options):
        faults.append(f"nimbrel(1): OPTIONS has {option}, which no --help names")

    page = sections(read(os.path.join(pages, "nimbrel-desktop.1.scd")))
    documented_options = {o for line in entries(page["OPTIONS"]).values() for o in BOLD_OPTION.findall(line)}
    options = options_of(help_text(desktop, "--help"))
    for option in sorted(options - documented_options):
        faults.append(f"nimbrel-desktop(1): option {option} is missing from OPTIONS")
    for option in sorted(documented_options - options):
        faults.append(f"nimbrel-desktop(1): OPTIONS has {option}, which nimbrel-desktop --help does not name")

    for fault in faults:
        print(fault)
    if not commands or not options:
        sys.exit("no commands or options found in the help texts")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
