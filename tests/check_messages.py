#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every message the programs print is in the README's table of messages.

Reads the format strings of every printf, puts, fputs and fprintf call of the
programs' sources (serial/, protocol/, exchange/, local/, tools/), keeps those that are messages
(text, not layout), and checks that each fixed part of each (the text between
its conversions) occurs in the README section "When things go wrong".
    check_messages.py SOURCE_ROOT

With --manuals, every message of the Windows programs' sources (those for
POSIX left out) is checked instead in the manuals of the Windows zip, as
rendered (their spacing and line breaks aside):
    check_messages.py SOURCE_ROOT --manuals PAGE.txt...
"""
import pathlib
import re
import sys

CALL = re.compile(r"\b(?:printf|puts|fputs|fprintf)\s*\(")
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
CONVERSION = re.compile(r"%[-+ #0]*(?:\*|\d+)?(?:\.(?:\*|\d+))?(?:ll|l|z)?[diuxXsc%]")
# The help's own lines, checked as they stand by the help tests.
HELP = ("port can be:", "port can also be", "card paths are written", "more in ", "--progress", "--verify", "--ports as",
        "- as localpathfilename", "-- before the operands",
        "the rates are", "(cardline)")


def format_strings(source):
    """The first string argument of each printing call, its adjacent literals joined."""
    for call in CALL.finditer(source):
        rest = source[call.end():]
        joined, position = None, 0
        while True:
            match = LITERAL.search(rest, position)
            if match is None:
                break
            between = rest[position:match.start()]
            if joined is not None and between.strip():
                break
            if joined is None and (";" in between or ")" in between):
                break
            joined = (joined or "") + match.group(1)
            position = match.end()
        if joined is not None:
            yield joined


def fixed_parts(text):
    text = text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
    for part in CONVERSION.split(text):
        for line in part.split("\n"):
            line = line.strip(" ;:")
            if len(re.findall(r"[A-Za-z]+", line)) >= 2 or line.startswith("Error"):
                yield line


def messages(root, folders, wanted):
    """(path, fixed part) of every message of the sources that wanted takes."""
    for folder in folders:
        for path in sorted((root / folder).rglob("*.cpp")):
            if not wanted(path):
                continue
            for text in format_strings(path.read_text()):
                if any(mark in text for mark in HELP):
                    continue
                for part in fixed_parts(text):
                    yield path, part


# Texts the Windows programs have in their sources and never print, and why.
NOT_ON_WINDOWS = {
    "and may have read the answers": "Windows keeps a port to one handle: no holder is found",
    "illegal comport number": "the programs never ask for a port outside the table",
}


def windows_source(path):
    return "posix" not in path.name


def printed_on_windows(part):
    return not any(text in part for text in NOT_ON_WINDOWS)


def spaced(text):
    return " ".join(text.split())


def report(missing, where, passed):
    """Prints each missing message once, or what passed; the exit status."""
    for line in sorted(set(missing)):
        print(f"not in {where}: {line}")
    if missing:
        return 1
    print(passed)
    return 0


def main():
    root = pathlib.Path(sys.argv[1])
    folders = ("serial", "protocol", "exchange", "local", "tools")
    if sys.argv[2:3] == ["--manuals"]:
        manuals = spaced(" ".join(pathlib.Path(page).read_text(errors="replace")
                                  for page in sys.argv[3:]))
        missing = [f"{path.relative_to(root)}: \"{part}\""
                   for path, part in messages(root, folders, windows_source)
                   if printed_on_windows(part) and spaced(part) not in manuals]
        return report(missing, "the Windows manuals",
                      "the Windows manuals tell every message of the Windows programs")
    readme = (root / "README.md").read_text()
    start = readme.index("## When things go wrong")
    end = readme.index("\n## ", start + 1)
    table = readme[start:end]
    missing = [f"{path.relative_to(root)}: \"{part}\""
               for path, part in messages(root, folders, lambda path: True)
               if part not in table]
    return report(missing, "the README's table of messages",
                  "README.md: its table lists every message of the programs")


if __name__ == "__main__":
    sys.exit(main())
