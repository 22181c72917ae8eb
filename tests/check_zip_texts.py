#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The texts of the Windows zip, written for Windows users.

Each text has CRLF line ends and plain ASCII; README.txt tells the topics
Windows users ask about and names the manuals; each manual has its messages,
and together they tell every message the Windows programs can print
(check_messages.py --manuals); no text speaks of what Linux has and Windows
has not (its devices, its group, the emulator, its commands and terms, its
error texts); lines fit an 80-column console; CHANGES.txt is a plain list,
no Debian changelog.
    check_zip_texts.py TEXTS_FOLDER SOURCE_ROOT
"""
import pathlib
import re
import subprocess
import sys

TEXTS = ("README.txt", "LICENSE.txt", "CHANGES.txt", "pushcard.txt", "pullcard.txt", "scancard.txt")
MANUALS = ("pushcard.txt", "pullcard.txt", "scancard.txt")
README_TOPICS = (b"Ports (COM & LPT)", b"Latency Timer", b"Windows XP", b"ANSI code page", b"--ports")
# What Linux has and calls its own way; a manual's (1) is a Linux manual page.
LINUX = (b"/dev/", b"dialout", b"cardemu", b"FIFO", b"mkfifo", b"(1)", b"raw mode",
         b"pseudo-terminal", b"8250", b"No space left on device", b"chmod", b"SIGPIPE",
         b"as cp does", b"as ls")
DEBIAN_CHANGELOG = (re.compile(rb"^\S+ \([^)]*\) [^;]+; urgency=", re.M),
                    re.compile(rb"^ -- .+ <[^>]+>  ", re.M))


def problems(folder, source_root):
    texts = {name: (folder / name).read_bytes() for name in TEXTS}
    for name, text in texts.items():
        lines = text.split(b"\n")
        bare = [i + 1 for i, line in enumerate(lines[:-1]) if not line.endswith(b"\r")]
        if bare or b"\r\r" in text or not text.endswith(b"\r\n"):
            yield "%s has lines without CRLF, or a doubled CR: %s" % (name, bare[:5])
        if any(byte > 0x7E or (byte < 0x20 and byte not in b"\r\n\t") for byte in text):
            yield "%s is not plain ASCII text" % name
    readme = texts["README.txt"]
    for topic in README_TOPICS:
        if topic not in readme:
            yield "README.txt does not tell of %s" % topic.decode()
    for page in MANUALS:
        if b"MESSAGES" not in texts[page] or b"Error: opening comport" not in texts[page]:
            yield "%s has no messages" % page
        if page.encode() not in readme:
            yield "README.txt does not name %s" % page
    for name in ("README.txt",) + MANUALS:
        for linux in LINUX:
            if linux in texts[name]:
                yield "%s speaks of %s, which Windows has not" % (name, linux.decode())
    for name in ("README.txt", "CHANGES.txt") + MANUALS:
        long_lines = [i + 1 for i, line in enumerate(texts[name].split(b"\r\n")) if len(line) > 79]
        if long_lines:
            yield "%s has lines over 79 characters: %s" % (name, long_lines[:5])
    for line in DEBIAN_CHANGELOG:
        if line.search(texts["CHANGES.txt"]):
            yield "CHANGES.txt has a line of a Debian changelog"
    told = subprocess.run([sys.executable, str(source_root / "tests/check_messages.py"), str(source_root),
                           "--manuals"] + [str(folder / page) for page in MANUALS],
                          capture_output=True, text=True)
    if told.returncode != 0:
        yield told.stdout.strip()


def main():
    folder, source_root = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    found = list(problems(folder, source_root))
    for problem in found:
        print(problem)
    if found:
        return 1
    print("texts: CRLF line ends, plain ASCII, at most 79 characters a line, nothing of Linux, "
          "CHANGES.txt a plain list; README.txt tells every topic and names the manuals; the "
          "manuals tell every message")
    return 0


if __name__ == "__main__":
    sys.exit(main())
