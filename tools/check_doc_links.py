#!/usr/bin/python3
"""Checks the links and pictures of the project's markdown pages.

Every relative link or picture, [text](target) or ![alt](target), in
README.md and docs/*.md must lead to a file or folder that exists, and every
#anchor (alone or after a markdown page) to a heading of that page, under
GitHub's rule for heading anchors: the heading's text in lower case, without
markup and punctuation, spaces turned into hyphens, and -1, -2, ... after
repeats. Links to other sites (http:, https:, mailto:) are not followed.
Text in code (fenced blocks, indented blocks and `spans`) is no link.

    /usr/bin/python3 tools/check_doc_links.py [ROOT]

ROOT is the project's root (default: this script's parent folder). Every
broken link is one line on standard error, FILE:LINE: what is wrong; the
exit status is 0 when all lead somewhere, 1 otherwise, 2 on a usage error.
"""
import os
import re
import sys
import urllib.parse

PROGRAM = "check_doc_links.py"
# [text](target) and ![alt](target), the target up to a space or ')';
# an optional "title" after it
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```+|~~~+)")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def pages(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return [p for p in found if os.path.isfile(p)]


def prose_lines(text):
    """(line number, text) of the lines outside code blocks, code spans blanked."""
    fence = None
    indented = False
    previous_blank = True
    for number, line in enumerate(text.split("\n"), 1):
        blank = not line.strip()
        opening = FENCE.match(line)
        if fence is not None:
            if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                fence = None
        elif opening:
            fence = opening.group(1)
        elif indented and (blank or line.startswith("    ")):
            pass  # an indented code block goes on
        elif previous_blank and not blank and line.startswith("    "):
            indented = True
        else:
            indented = False
            yield number, re.sub(r"(`+)(.+?)\1", lambda m: " " * len(m.group(0)), line)
        previous_blank = blank


def slug(heading):
    """GitHub's anchor of a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = re.sub(r"<[^>]+>", "", text)
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in "_- ")
    return text.replace(" ", "-")


def anchors(path, cache):
    if path not in cache:
        seen = {}
        names = set()
        with open(path, encoding="utf-8") as f:
            text = f.read()
        fence = None
        for line in text.split("\n"):
            opening = FENCE.match(line)
            if fence is not None:
                if opening and opening.group(1)[0] == fence[0] and len(opening.group(1)) >= len(fence):
                    fence = None
                continue
            if opening:
                fence = opening.group(1)
                continue
            m = HEADING.match(line)
            if m:
                base = slug(m.group(2))
                count = seen.get(base, 0)
                seen[base] = count + 1
                names.add(base if count == 0 else "%s-%d" % (base, count))
        cache[path] = names
    return cache[path]


def check(root):
    problems = []
    cache = {}
    for page in pages(root):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        shown = os.path.relpath(page, root)
        for number, line in prose_lines(text):
            for m in LINK.finditer(line):
                target = m.group(1)
                if not target or EXTERNAL.match(target):
                    if not target:
                        problems.append("%s:%d: a link without a target" % (shown, number))
                    continue
                path_part, _, anchor = target.partition("#")
                path_part = urllib.parse.unquote(path_part)
                if path_part:
                    if path_part.startswith("/"):
                        problems.append("%s:%d: %s: an absolute path, not relative to the page" % (shown, number, target))
                        continue
                    destination = os.path.normpath(os.path.join(os.path.dirname(page), path_part))
                    if not os.path.exists(destination):
                        problems.append("%s:%d: %s: no such file" % (shown, number, target))
                        continue
                else:
                    destination = page
                if anchor:
                    if not destination.endswith(".md") or not os.path.isfile(destination):
                        problems.append("%s:%d: %s: an anchor into a file that is no markdown page" % (shown, number, target))
                    elif urllib.parse.unquote(anchor) not in anchors(destination, cache):
                        problems.append("%s:%d: %s: no heading of %s has the anchor #%s"
                                        % (shown, number, target, os.path.relpath(destination, root), anchor))
    return problems


def main(argv):
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        sys.stderr.write("usage: %s [ROOT]\n" % PROGRAM)
        return 2
    root = argv[0] if argv else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isfile(os.path.join(root, "README.md")):
        sys.stderr.write("%s: %s has no README.md\n" % (PROGRAM, root))
        return 2
    try:
        problems = check(root)
    except (OSError, UnicodeDecodeError) as e:
        sys.stderr.write("%s: %s\n" % (PROGRAM, e))
        return 1
    for p in problems:
        sys.stderr.write("%s: %s\n" % (PROGRAM, p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
