# The Tarvex manual: Sphinx with MyST Markdown (Debian's python3-sphinx and
# python3-myst-parser). The reference pages are made from the program itself
# (_ext/tarvex_docs.py) and the Python module's docstrings (autodoc), so the
# build takes the program (TARVEX) and the module (TARVEX_PYTHONPATH); both
# default to the build tree beside docs/.
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "_ext"))
sys.path.insert(0, os.environ.get("TARVEX_PYTHONPATH", os.path.join(here, "..", "build", "python")))

project = "Tarvex"
author = "The Tarvex developers"
copyright = "Tarvex"
version = release = os.environ.get("TARVEX_VERSION", "1.0")

extensions = ["myst_parser", "sphinx.ext.autodoc", "tarvex_docs"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_build", "Thumbs.db", ".DS_Store"]
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3

autodoc_member_order = "bysource"
autodoc_typehints = "description"

html_theme = "alabaster"
# room for the help texts and the tables of the reference
html_theme_options = {"page_width": "1240px", "sidebar_width": "240px"}
html_title = "Tarvex manual"
html_static_path = []
html_last_updated_fmt = None
html_show_sourcelink = False
# the same bytes from every build of one commit
html_copy_source = False


# The module's docstrings are written for help(), as plain text: the manual
# shows them as they read there, not parsed as reStructuredText.
def literal_docstrings(app, what, name, obj, options, lines):
    if lines:
        lines[:] = [".. code-block:: text", ""] + ["   " + line for line in lines] + [""]


def setup(app):
    app.connect("autodoc-process-docstring", literal_docstrings)
smartquotes = False   # keys, values and commands keep their straight quotes
