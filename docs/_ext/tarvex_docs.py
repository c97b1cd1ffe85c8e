"""Pages of the manual made from the program itself, so that they cannot drift.

- ``tarvex-keys``: the scenario keys, their options and descriptions, as
  ``tarvex simulate --list-keys`` prints them from the key table;
- ``tarvex-help``: a command's ``--help`` (``tarvex-help`` with the subcommand's
  words as its argument), as a literal block;
- ``optional-toctree``: a toctree of the pages named that exist, so that a
  page that is not written yet leaves no warning.

The program is the one named by the TARVEX environment variable, else the
build tree's (build/cli/tarvex beside docs/), else ``tarvex`` on the PATH.
"""
import os
import shutil
import subprocess

from docutils import nodes
from docutils.parsers.rst import directives
from docutils.statemachine import StringList
from sphinx.directives.other import TocTree
from sphinx.errors import ExtensionError
from sphinx.util.docutils import SphinxDirective


def tarvex_program(srcdir):
    named = os.environ.get("TARVEX")
    built = os.path.join(srcdir, "..", "build", "cli", "tarvex")
    program = named or (built if os.access(built, os.X_OK) else shutil.which("tarvex"))
    if not program:
        raise ExtensionError("no tarvex program: set TARVEX to the one the manual describes")
    return program


def tarvex_output(srcdir, words):
    done = subprocess.run(["tarvex", *words], executable=tarvex_program(srcdir), capture_output=True, text=True)
    if done.returncode != 0:
        raise ExtensionError(f"tarvex {' '.join(words)} ended with status {done.returncode}: {done.stderr}")
    return done.stdout


class KeysDirective(SphinxDirective):
    """A table of every scenario key: the key, its option, what it means."""

    def run(self):
        listing = tarvex_output(self.env.srcdir, ["simulate", "--list-keys"])
        table = nodes.table(classes=["tarvex-keys"])
        group = nodes.tgroup(cols=3)
        table += group
        for width in (18, 24, 58):
            group += nodes.colspec(colwidth=width)
        head = nodes.thead()
        group += head
        head += self.row(["key", "option", "what it holds"])
        body = nodes.tbody()
        group += body
        for line in listing.splitlines():
            key, option, text = line.split("\t")
            row = self.row([key, option, text])
            row[0]["ids"].append(nodes.make_id("key-" + key))
            body += row
        return [table]

    @staticmethod
    def row(cells):
        row = nodes.row()
        for i, text in enumerate(cells):
            entry = nodes.entry()
            paragraph = nodes.paragraph()
            paragraph += nodes.literal(text, text) if i < 2 and text else nodes.Text(text)
            entry += paragraph
            row += entry
        return row


class HelpDirective(SphinxDirective):
    """A command's --help, as the program prints it."""

    optional_arguments = 1
    final_argument_whitespace = True

    def run(self):
        words = self.arguments[0].split() if self.arguments else []
        text = tarvex_output(self.env.srcdir, [*words, "--help"])
        block = nodes.literal_block(text, text, language="text")
        return [block]


class OptionalTocTree(TocTree):
    """A toctree of those of its pages that exist."""

    option_spec = dict(TocTree.option_spec, caption=directives.unchanged_required)

    def run(self):
        found = self.env.found_docs
        here = os.path.dirname(self.env.docname)
        kept = []
        for entry in self.content:
            name = entry.strip()
            docname = name.lstrip("/") if name.startswith("/") else os.path.normpath(os.path.join(here, name))
            if docname in found:
                kept.append(entry)
        if not kept:
            return []
        self.content = StringList(kept, source=self.content.source(0))
        return super().run()


def setup(app):
    app.add_directive("tarvex-keys", KeysDirective)
    app.add_directive("tarvex-help", HelpDirective)
    app.add_directive("optional-toctree", OptionalTocTree)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
