#!/usr/bin/env python3
"""Runs the command blocks of Markdown pages, as a reader would type them.

Every fenced block whose language is `console`, `bash`, `sh` or `shell` is a
command block. The blocks of one page run in order in one clean folder that
holds a copy of examples/, with `tarvex` on the PATH:

- a `console` block runs each `$ ` line (with the lines its trailing `\\`
  continues), and where lines follow a command they are its expected output,
  compared with what it printed (standard output and error, runs of spaces
  and tabs alike): a line `...` stands for any lines, a line ending in ` ...`
  for any line that starts so;
- a `bash`, `sh` or `shell` block runs as one script under `bash -e`.

A comment just above a block (`<!-- docs-test: ... -->`, or MyST's
`% docs-test: ...`) says how to run it:

- `skip: REASON`: not run, counted with its reason (an apt install as root,
  a command that opens a window);
- `status N`: the block's last command (or its script) ends with status N,
  not 0, and the others with 0;
- `env NAME=VALUE ...`: set for the block (a job array's task variables);
- `needs FILE` (or a program): skipped, with that reason, where FILE does
  not exist or the program is not on the PATH (a reference panel from a
  Debian package, mpirun).

A command written in an indented code block is refused: the tests could not
tell it from output, so it must be fenced. So is a link to a file of the
source that is not there. A folder given as a page stands for every Markdown
page under it. The runner prints what it ran,
compared and skipped, and exits with 1 if any block failed.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

COMMAND_LANGUAGES = {"console", "bash", "sh", "shell"}
MARKER = re.compile(r"^\s*(?:<!--\s*docs-test:(.*?)-->|%\s*docs-test:(.*))\s*$")
FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^`\s]*)(.*)$")
# what starts a command in an indented block, which the tests cannot run
COMMAND_START = re.compile(r"^(\$ |tarvex |build/|\./|cmake |PYTHONPATH=|mpirun |srun |sbatch |apt |source |python3 )")
BLOCK_SECONDS = 120


@dataclass
class Block:
    page: str
    line: int          # the line of the opening fence, 1-based
    language: str
    text: str
    skip: str = ""     # the reason it is not run
    status: int = 0
    env: dict = field(default_factory=dict)


@dataclass
class Tally:
    run: int = 0
    compared: int = 0
    skipped: list = field(default_factory=list)
    other: int = 0
    failures: list = field(default_factory=list)


def read_marker(text, page, line):
    """A marker's words as (skip reason, status, env, a file the block needs)."""
    words = text.strip()
    if words.startswith("skip:"):
        reason = words[len("skip:"):].strip()
        if not reason:
            raise ValueError(f"{page}:{line}: a skipped block needs its reason (docs-test: skip: REASON)")
        return reason, 0, {}, ""
    if words.startswith("status "):
        return "", int(words.split()[1]), {}, ""
    if words.startswith("needs "):
        return "", 0, {}, words[len("needs "):].strip()
    if words.startswith("env "):
        pairs = shlex.split(words[len("env "):])
        if not all("=" in p for p in pairs):
            raise ValueError(f"{page}:{line}: docs-test: env takes NAME=VALUE pairs")
        return "", 0, dict(p.split("=", 1) for p in pairs), ""
    raise ValueError(f"{page}:{line}: unknown docs-test marker '{words}' (skip: REASON, status N, env NAME=VALUE, "
                     "needs FILE|PROGRAM)")


def blocks_of(page, text):
    """The fenced blocks of a page, with their markers; raises ValueError on a
    command in an indented block or a marker with no block under it."""
    lines = text.split("\n")
    found, marker, i = [], None, 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            marker = (read_marker(m.group(1) or m.group(2), page, i + 1), i + 1)
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            indent, ticks, language = len(fence.group(1)), fence.group(2), fence.group(3)
            body, j = [], i + 1
            while j < len(lines) and not re.match(r"^\s*" + re.escape(ticks[0]) + "{%d,}\\s*$" % len(ticks), lines[j]):
                body.append(lines[j][indent:] if lines[j][:indent].strip() == "" else lines[j].lstrip())
                j += 1
            block = Block(page, i + 1, language, "\n".join(body))
            if marker:
                (block.skip, block.status, block.env, needs), _ = marker
                if needs and not (os.path.exists(needs) if "/" in needs else shutil.which(needs)):
                    block.skip = f"needs {needs}, which this machine does not have"
                marker = None
            found.append(block)
            i = j + 1
            continue
        if marker and line.strip():
            raise ValueError(f"{page}:{marker[1]}: a docs-test marker must stand just above its block")
        previous_blank = i == 0 or not lines[i - 1].strip()
        if previous_blank and line.startswith("    ") and COMMAND_START.match(line.strip()):
            raise ValueError(f"{page}:{i + 1}: a command in an indented block; fence it as ```console or ```bash "
                             "so that the tests run it")
        i += 1
    if marker:
        raise ValueError(f"{page}:{marker[1]}: a docs-test marker with no block under it")
    return found


LINK = re.compile(r"\]\(([^()\s]+)\)")


def missing_links(page, text):
    """The relative links of a page (outside its code) to files that are not there."""
    missing, fenced = [], False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
        if fenced:
            continue
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            path = target.split("#")[0]
            if not path or re.match(r"^[a-z]+:", path):
                continue
            if not os.path.exists(os.path.join(os.path.dirname(page), path)):
                missing.append(f"{number}: {target}")
    return missing


def pages_of(paths):
    """The pages named, a folder standing for its Markdown pages (not Sphinx's own folders)."""
    for path in paths:
        if not os.path.isdir(path):
            yield path
            continue
        for folder, subfolders, files in sorted(os.walk(path)):
            subfolders[:] = sorted(d for d in subfolders if not d.startswith(("_", ".")))
            yield from (os.path.join(folder, f) for f in sorted(files) if f.endswith(".md"))


def console_steps(block):
    """A console block's commands, each with its expected output lines."""
    steps, lines = [], block.text.split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            if lines[i].strip():
                raise ValueError(f"{block.page}:{block.line}: output before the first $ command")
            i += 1
            continue
        command = [lines[i][2:]]
        while command[-1].endswith("\\") and i + 1 < len(lines):
            i += 1
            command.append(lines[i])
        i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        while output and not output[-1].strip():
            output.pop()
        steps.append(("\n".join(command), output))
    if not steps:
        raise ValueError(f"{block.page}:{block.line}: a console block shows its commands with a '$ ' prompt")
    return steps


def same_line(shown, printed):
    """A page lays out columns with spaces where a program may print tabs: runs
    of either are one space, and a shown line ending in ` ...` is a start."""
    shown, printed = " ".join(shown.split()), " ".join(printed.split())
    if shown.endswith(" ..."):
        return printed.startswith(shown[:-4])
    return shown == printed


def matches(expected, actual):
    """Whether the printed lines are the expected ones, `...` standing for any lines."""
    if not expected:
        return not actual
    head, rest = expected[0], expected[1:]
    if head.strip() == "...":
        return any(matches(rest, actual[k:]) for k in range(len(actual) + 1))
    if not actual:
        return False
    return same_line(head, actual[0]) and matches(rest, actual[1:])


def run(command, folder, env):
    done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=BLOCK_SECONDS)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def run_block(block, folder, env, tally):
    env = {**env, **block.env}
    where = f"{block.page}:{block.line}"
    if block.language != "console":
        status, printed = run(block.text, folder, env)
        if status != block.status:
            tally.failures.append(f"{where}: the {block.language} block ended with status {status}, not "
                                  f"{block.status}:\n{printed}")
        tally.run += 1
        return
    compared = False
    steps = console_steps(block)
    for number, (command, expected) in enumerate(steps, 1):
        status, printed = run(command, folder, env)
        actual = printed.rstrip("\n").split("\n") if printed.strip() else []
        wanted = block.status if number == len(steps) else 0
        if status != wanted:
            tally.failures.append(f"{where}: `{command}` ended with status {status}, not {wanted}:\n{printed}")
            break
        if expected:
            compared = True
            if not matches(expected, actual):
                tally.failures.append(f"{where}: `{command}` printed\n" + "\n".join(actual) +
                                      "\nwhere the page shows\n" + "\n".join(expected))
                break
    tally.run += 1
    tally.compared += compared


def shims(folder, python):
    """`python3` the interpreter the module was built for; a stand-in for srun
    where there is none: a job script's `srun CMD` runs CMD, as one task of the
    array would."""
    made = os.path.join(folder, "shims")
    os.makedirs(made)
    os.symlink(python, os.path.join(made, "python3"))
    if not shutil.which("srun"):
        path = os.path.join(made, "srun")
        with open(path, "w") as f:
            f.write('#!/bin/sh\nexec "$@"\n')
        os.chmod(path, 0o755)
    return made


def run_page(page, args, tally):
    name = os.path.relpath(page, args.root)
    with open(page, encoding="utf-8") as f:
        text = f.read()
    for link in missing_links(page, text):
        tally.failures.append(f"{name}:{link}: the link leads to no file")
    blocks = blocks_of(name, text)
    with tempfile.TemporaryDirectory(prefix="tarvex-docs-") as folder:
        shutil.copytree(args.examples, os.path.join(folder, "examples"))
        env = dict(os.environ)
        env["PATH"] = os.pathsep.join([args.tarvex_dir, shims(folder, args.python), env.get("PATH", "")])
        if args.pythonpath:
            env["PYTHONPATH"] = os.pathsep.join(filter(None, [args.pythonpath, env.get("PYTHONPATH")]))
        for block in blocks:
            if block.language not in COMMAND_LANGUAGES:
                tally.other += 1
            elif block.skip:
                tally.skipped.append(f"{block.page}:{block.line}: {block.skip}")
            else:
                run_block(block, folder, env, tally)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tarvex-dir", required=True, help="the folder that holds the tarvex program")
    parser.add_argument("--examples", required=True, help="the examples folder, copied into each page's folder")
    parser.add_argument("--pythonpath", help="where the tarvex Python module lies")
    parser.add_argument("--python", default=sys.executable, help="the python3 of the blocks (default this one)")
    parser.add_argument("--root", default=os.getcwd(), help="pages are named relative to this folder")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    for name in ("tarvex_dir", "examples", "pythonpath", "root"):   # the blocks run elsewhere
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    tally = Tally()
    args.pages = list(pages_of(args.pages))
    try:
        for page in args.pages:
            run_page(page, args, tally)
    except ValueError as e:
        print(f"docs: {e}", file=sys.stderr)
        return 1
    for failure in tally.failures:
        print(f"FAILED {failure}\n")
    for skipped in tally.skipped:
        print(f"skipped {skipped}")
    print(f"docs: {len(args.pages)} pages, {tally.run + len(tally.skipped)} command blocks: {tally.run} run "
          f"({tally.compared} with their output compared), {len(tally.skipped)} skipped, {len(tally.failures)} "
          f"failed; {tally.other} other blocks (files, Python, output)")
    return 1 if tally.failures else 0


if __name__ == "__main__":
    sys.exit(main())
