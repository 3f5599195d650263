#!/usr/bin/env python3
"""Writes a manual page from a program's --help text, so that both say the same.

Usage: manual_page.py NAME SECTION SUMMARY VERSION DATE OUTPUT HELP [MORE_FILE...]

HELP is a file holding the text, or --run=PROGRAM: PROGRAM's --help, run under the name NAME.

The text is read the way the programs write their help: a first line "Uso: ..." (the synopsis), the
description up to the first heading, then headings ("Opciones:") at the left margin, each followed
by lines indented two spaces. An indented line with a gap of two spaces or more, or followed by
lines indented further, is a term and its text (an option, an exit status, an example); other
indented lines are running text. MORE_FILE adds sections written the same way, without the synopsis.
"""
import os
import re
import subprocess
import sys


def roff(text):
    """Plain text as roff: backslashes and minus signs escaped, no line taken for a request, and a web
    address allowed to break after each slash, since it can be wider than the page."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"\S+://\S+", lambda address: address.group(0).replace("/", "/\\:"), text)
    return "\\&" + text if text.startswith((".", "'")) else text


def term(text):
    """An option, a status or a command in bold; <VALUE> in italics."""
    parts = re.split(r"(<[^>]+>)", text)
    return "".join("\\fI%s\\fR" % roff(p[1:-1]) if p.startswith("<") else "\\fB%s\\fR" % roff(p)
                   for p in parts if p)


def sections(lines):
    """(heading, items) in order; an item is [term or None, text lines]."""
    found = []
    for line in lines:
        if not line.strip():
            continue
        if not line.startswith(" ") and line.rstrip().endswith(":"):
            found.append((line.rstrip()[:-1], []))
        elif not line.startswith(" "):
            raise SystemExit("unexpected line at the margin: %r" % line)
        elif re.match(r"  \S", line):
            parts = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            found[-1][1].append([parts[0], [parts[1]]] if len(parts) == 2 else [None, [parts[0]]])
        else:
            item = found[-1][1][-1]
            if item[0] is None and len(item[1]) == 1:
                # A line followed by deeper ones was a term after all.
                item[0] = item[1].pop()
            item[1].append(line.strip())
    return found


def page(name, section, summary, version, date, help_lines, more_lines):
    usage = help_lines[0]
    match = re.match(r"\S+:\s+(\S+)(.*)$", usage)
    if not match:
        raise SystemExit("the help does not start with its usage: %r" % usage)
    first_heading = next(i for i, line in enumerate(help_lines) if i > 0 and re.match(r"\S.*:$", line))
    description = [line.strip() for line in help_lines[1:first_heading] if line.strip()]
    out = ['.\\" Made from the program\'s --help by manual_page.py; edit the help, not this.',
           '.TH %s %s "%s" "Delete Quorlen %s" "Órdenes de usuario"' % (
               roff(name.upper()), section, date, version),
           # English hyphenation patterns would split the Spanish words wrongly; without hyphens,
           # lines stretched to both margins would leave wide gaps around long words and addresses.
           ".nh", ".ad l",
           ".SH NOMBRE", "%s \\- %s" % (roff(name), roff(summary)),
           ".SH SINOPSIS", "\\fB%s\\fR%s" % (roff(name), roff(match.group(2))),
           ".SH DESCRIPCIÓN", roff(" ".join(description))]
    for heading, items in sections(help_lines[first_heading:]) + sections(more_lines):
        out.append(".SH " + roff(heading.upper()))
        running = []
        for head, text in items:
            if head is None:
                running.extend(text)
                continue
            if running:
                out += [".PP", roff(" ".join(running))]
                running = []
            out += [".TP", term(head), roff(" ".join(text))]
        if running:
            out += [".PP", roff(" ".join(running))]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) < 8:
        print(__doc__)
        return 2
    name, section, summary, version, date, output = sys.argv[1:7]
    if sys.argv[7].startswith("--run="):
        env = dict(os.environ, LC_ALL="C.UTF-8")
        help_lines = subprocess.run([name, "--help"], executable=sys.argv[7][len("--run="):], env=env,
                                    check=True, capture_output=True, text=True).stdout.splitlines()
    else:
        with open(sys.argv[7], encoding="utf-8") as help_file:
            help_lines = help_file.read().splitlines()
    more = []
    for extra in sys.argv[8:]:
        with open(extra, encoding="utf-8") as more_file:
            more += more_file.read().splitlines()
    text = page(name, section, summary, version, date, help_lines, more)
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
