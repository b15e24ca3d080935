#!/usr/bin/env python3
"""The manual pages name every option and environment variable the code has,
and read cleanly on any terminal.

Options are read from cantrel's command line (its QCommandLineOption names,
Qt's own hidden ones aside) and from cantrel-devsim's argument loop;
environment variables from every name the code reads from the environment.

Each page is set by groff as man sets it, with every troff warning on, at
each line length man uses for a terminal 60 to 200 columns wide; any warning
fails. man keeps a fortieth of the width as margin (87 columns on a terminal
90 wide), and a word too long for the line warns at one length and not at the
next, so every length is tried, not a few.

usage: check_man_pages.py SOURCE_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

LINE_LENGTHS = range(60 * 39 // 40, 200 * 39 // 40 + 1)


def man_text(path):
    # Roff writes a hyphen as \- and may set a word in bold or italics.
    text = path.read_text(encoding="utf-8")
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")


def troff_warnings(page):
    """Each warning groff gives for page, once, with the line lengths it came at."""
    seen = {}
    for length in LINE_LENGTHS:
        result = subprocess.run(
            ["groff", "-man", "-Tutf8", "-ww", f"-rLL={length}n", f"-rLT={length}n", str(page)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        said = result.stderr.splitlines()
        if result.returncode != 0 and not said:
            said = [f"groff exited with status {result.returncode}"]
        for line in said:
            # The position on the output page moves with the line length.
            seen.setdefault(re.sub(r" \[p \d+, [^]]*\]", "", line), []).append(length)
    return [f"{page.name} on lines {', '.join(map(str, lengths))} columns long: {warning}"
            for warning, lengths in seen.items()]


def main():
    root = pathlib.Path(sys.argv[1])
    cantrel = man_text(root / "packaging/cantrel.1")
    devsim = man_text(root / "packaging/cantrel-devsim.1")
    failures = []

    command_line = (root / "src/app/CommandLine.cpp").read_text(encoding="utf-8")
    options = re.findall(r'QCommandLineOption\s+\w+\(\s*QStringLiteral\("([a-z-]+)"\)',
                         command_line)
    for option in ["help", "help-all", "version"] + options:
        if f"--{option}" not in cantrel:
            failures.append(f"cantrel.1 lacks --{option}")

    for option in re.findall(r'arg == "(--[a-z-]+)"',
                             (root / "tools/devsim/devsim.cpp").read_text(encoding="utf-8")):
        if option not in devsim:
            failures.append(f"cantrel-devsim.1 lacks {option}")

    variables = set()
    for path in root.glob("src/**/*.cpp"):
        code = path.read_text(encoding="utf-8")
        variables.update(re.findall(
            r'(?:getenv|qgetenv|qEnvironmentVariable\w*)\(\s*"([A-Z_0-9]+)"', code))
        variables.update(re.findall(r'"(CANTREL_[A-Z_0-9]*)"', code))
    for variable in sorted(variables):
        # "CANTREL_" followed by a port name: CANTREL_COMn.
        name = variable + "COM" if variable.endswith("_") else variable
        if name not in cantrel:
            failures.append(f"cantrel.1 lacks the environment variable {name}")

    pages = sorted((root / "packaging").glob("*.1"))
    if shutil.which("groff") is None:
        failures.append("groff is not installed (groff-base, which man-db needs)")
    else:
        for page in pages:
            failures.extend(troff_warnings(page))

    for failure in failures:
        print(failure)
    print(f"{len(options) + 3} options, {len(variables)} environment variables, "
          f"{len(pages)} pages at {len(LINE_LENGTHS)} line lengths, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
