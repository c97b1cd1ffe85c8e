#!/usr/bin/env python3
"""Writes the scenario keys into python/tarvex/__init__.pyi from the key table,
between its markers: PYTHONPATH=build/python python3 python/make_stubs.py"""
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
# the built package from PYTHONPATH, not the sources beside this script (they lack the engine)
sys.path = [p for p in sys.path if pathlib.Path(p or ".").resolve() != here]
from tarvex import _stubs  # noqa: E402

stub = here / "tarvex" / "__init__.pyi"
text = stub.read_text()
begin, end = text.index(_stubs.BEGIN), text.index(_stubs.END) + len(_stubs.END) + 1
stub.write_text(text[:begin] + _stubs.keys_block() + text[end:])
print(f"{stub}: {len(_stubs.keys())} keys")
