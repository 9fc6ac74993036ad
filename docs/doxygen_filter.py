#!/usr/bin/env python3
"""Reads a public header and writes it as Doxygen reads it, line for line (so warnings name the
header's own lines): the opening comment describes the file, a comment above a declaration (or
at the end of its line) describes it, a comment above a run of one-line declarations describes
each of them, and every declaration joins its subsystem's group."""
import os
import re
import sys

# Each header's subsystem; a header missing here is a warning, so none is left out.
GROUPS = {
    "export.h": "foundation", "version.h": "foundation", "exception.h": "foundation",
    "log.h": "foundation", "trace.h": "foundation", "text.h": "foundation",
    "stdiofile.h": "foundation", "hexdump.h": "foundation",
    "lock.h": "sync", "rwlock.h": "sync", "worker.h": "sync", "bytequeue.h": "sync",
    "mmap.h": "sync", "digest.h": "sync",
    "registry.h": "system", "repository.h": "system", "syscalls.h": "system",
    "probe.h": "system", "broker.h": "system", "objects.h": "system",
    "codec.h": "codec", "ea3.h": "codec", "ovp.h": "codec", "waveov3.h": "codec",
    "mpeg.h": "containers", "mp4.h": "containers", "asn.h": "containers", "qelf.h": "containers",
    "wma.h": "containers",
    "win32.h": "platform",
    "qelutils.h": None,
}

TRAILING = re.compile(r'^(\s*[^/\s].*?[;,{])(\s*)//\s?(.*)$')
ONE_LINE_DECLARATION = re.compile(r'^\s*[^/\s{}#].*[;}]\s*(//.*)?$')


def one_line_declaration(line):
    # A declaration, or an inline definition, that begins and ends on this line.
    code = line.partition("//")[0]
    return bool(ONE_LINE_DECLARATION.match(line)) and code.count("{") == code.count("}")


def comment_text(text):
    # Backslashes in the headers are text (registry paths), never Doxygen commands.
    return text.replace("\\", "\\\\")


def is_comment(line):
    stripped = line.lstrip()
    return stripped.startswith("//") and not stripped.startswith("///")


def convert(path, lines):
    name = os.path.basename(path)
    if not name.endswith(".h"):
        return lines
    if name not in GROUPS:
        sys.stderr.write(f"{path}:1: warning: header without a subsystem in docs/doxygen_filter.py\n")
        return lines
    group = GROUPS[name]
    out = list(lines)
    i = 0
    while i < len(lines) and lines[i].startswith("//"):
        out[i] = "///" + comment_text(lines[i][2:])
        i += 1
    if i > 0:
        out[i - 1] = out[i - 1].rstrip("\n") + " @file\n"
    opened = False
    n = len(lines)
    while i < n:
        line = lines[i]
        if is_comment(line):
            start = i
            while i < n and is_comment(lines[i]):
                stripped = lines[i].lstrip()
                indent = lines[i][: len(lines[i]) - len(stripped)]
                out[i] = f"{indent}///{comment_text(stripped[2:])}"
                i += 1
            # A comment above several one-line declarations describes each of them.
            end = i
            while end < n and one_line_declaration(lines[end]):
                end += 1
            if end - i >= 2:
                text = " ".join(lines[k].strip()[2:].strip() for k in range(start, i))
                text = re.sub(r"^[-=\s]+|[-=\s]+$", "", text)
                for k in range(i + 1, end):
                    code, sep, rest = lines[k].rstrip("\n").partition("//")
                    own = f" ({rest.strip()})" if sep else ""
                    out[k] = f"{code.rstrip()}  ///< {comment_text(text)}{comment_text(own)}\n"
                i = end
            continue
        match = TRAILING.match(line.rstrip("\n"))
        if match and '"' not in match.group(1) and not match.group(3).startswith("namespace"):
            out[i] = f"{match.group(1)}{match.group(2)}///< {comment_text(match.group(3))}\n"
        elif group and not opened and line.startswith("#pragma once"):
            out[i] = f"#pragma once /** @addtogroup {group} */ /** @{{ */\n"
            opened = True
        i += 1
    if opened:
        last = len(out) - 1
        while last > 0 and not out[last].strip():
            last -= 1
        code, sep, rest = lines[last].rstrip("\n").partition("//")
        out[last] = code.rstrip() + " /** @} */" + (f"  {sep}{rest}" if sep else "") + "\n"
    return out


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    sys.stdout.write("".join(convert(path, lines)))


if __name__ == "__main__":
    main()
