#!/usr/bin/python3
"""Tests of tools/check_doc_links.py on small trees of pages: each case is a
README and a docs page, and the broken links the checker must name."""
import os
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "check_doc_links.py")

PAGE = "# Page\n\n## Run it: follicle-sweep --scaling\n\n## Rank scaling: tools/mpi_scaling.py\n\n## Notes\n\n## Notes\n\n```\n## Inside code\n```\n"

# (name, README text, broken targets the checker must report; none: passes)
CASES = [
    ("existing file and picture", "[p](docs/page.md) ![f](docs/figure.png)\n", []),
    ("missing file", "[p](docs/gone.md)\n", ["docs/gone.md"]),
    ("missing picture", "![f](docs/gone.png)\n", ["docs/gone.png"]),
    ("punctuation and double hyphens", "[a](docs/page.md#run-it-follicle-sweep---scaling)\n", []),
    ("slash and dot dropped, underscore kept", "[a](docs/page.md#rank-scaling-toolsmpi_scalingpy)\n", []),
    ("a repeated heading", "[a](docs/page.md#notes) [b](docs/page.md#notes-1)\n", []),
    ("no third repeat", "[c](docs/page.md#notes-2)\n", ["docs/page.md#notes-2"]),
    ("a heading inside code is none", "[a](docs/page.md#inside-code)\n", ["docs/page.md#inside-code"]),
    ("an anchor of the page itself", "# Top\n\n[a](#top) [b](#bottom)\n", ["#bottom"]),
    ("code is no link", "`[a](gone.md)`\n\n    [b](gone2.md)\n\n```\n[c](gone3.md)\n```\n", []),
    ("other sites are not followed", "[a](https://example.org/x) [b](mailto:x@example.org)\n", []),
    ("an absolute path", "[a](/etc/passwd)\n", ["/etc/passwd"]),
]


class Check_Doc_Links(unittest.TestCase):
    def run_on(self, readme, back_link="[back](../README.md)\n"):
        with tempfile.TemporaryDirectory() as root:
            os.mkdir(os.path.join(root, "docs"))
            with open(os.path.join(root, "README.md"), "w") as f:
                f.write(readme)
            with open(os.path.join(root, "docs", "page.md"), "w") as f:
                f.write(PAGE + back_link)
            with open(os.path.join(root, "docs", "figure.png"), "wb") as f:
                f.write(b"\x89PNG")
            return subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)

    def test_cases(self):
        for name, readme, broken in CASES:
            with self.subTest(name):
                done = self.run_on(readme)
                self.assertEqual(done.returncode, 1 if broken else 0, done.stderr)
                reported = [line for line in done.stderr.splitlines() if line]
                self.assertEqual(len(reported), len(broken), done.stderr)
                for target, line in zip(broken, reported):
                    self.assertIn("README.md:", line)
                    self.assertIn(target, line)

    def test_pages_in_docs_are_checked(self):
        done = self.run_on("[p](docs/page.md)\n", back_link="[back](../README.md#missing)\n")
        self.assertEqual(done.returncode, 1)
        self.assertIn("docs/page.md:", done.stderr)
        self.assertIn("#missing", done.stderr)

    def test_project_pages(self):
        done = subprocess.run([sys.executable, TOOL], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
