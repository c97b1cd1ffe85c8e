"""The runner of the manual's command blocks catches a page that is wrong."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run(page):
    done = subprocess.run([sys.executable, os.path.join(HERE, "run_blocks.py"), "--tarvex-dir", HERE,
                           "--examples", os.path.join(ROOT, "examples"), "--root", HERE,
                           os.path.join(HERE, "fixtures", page)], capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def test_a_page_that_holds_passes_and_is_counted():
    status, printed = run("good.md")
    assert status == 0, printed
    assert "7 command blocks: 4 run (1 with their output compared), 3 skipped, 0 failed; 1 other" in printed
    assert "skipped fixtures/good.md:32: needs a window" in printed
    assert "skipped fixtures/good.md:37: needs /no/such/reference.vcf.gz, which this machine does not have" in printed
    assert "skipped fixtures/good.md:42: needs no-such-program-anywhere, which this machine does not have" in printed


@pytest.mark.parametrize("page, message", [
    ("broken.md", "FAILED fixtures/broken.md:3: `echo 0.25` printed\n0.25\nwhere the page shows\n0.26"),
    ("failing.md", "fixtures/failing.md:3: the bash block ended with status 1, not 0"),
    ("indented.md", "fixtures/indented.md:3: a command in an indented block"),
    ("link.md", "fixtures/link.md:3: ../moved.md#its-part: the link leads to no file"),
])
def test_a_wrong_page_fails_and_says_where(page, message):
    status, printed = run(page)
    assert status == 1
    assert message in printed
