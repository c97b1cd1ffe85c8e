"""Scenarios from Python values: a dict with the scenario file's keys (its
entries as a list of dicts under "entries", its populations under
"populations") written as the TOML text the
command line reads, so that every key is read and checked by the same table."""
import json
import math
import os
import re

import numpy as np

from . import _tarvex


def _key(key):
    """A key as TOML reads it back as one name, whatever it holds: a quoted
    key, so that no text of a caller's is read as TOML of its own."""
    if not isinstance(key, str):
        raise _tarvex.ScenarioTypeError(f"{key!r}: a scenario key is a text")
    return json.dumps(key, ensure_ascii=False)


def _text(value):
    """A TOML basic string of the text (JSON's escapes are TOML's)."""
    return json.dumps(value, ensure_ascii=False)


def _value(value, key):
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    if isinstance(value, (float, np.floating)):
        value = float(value)
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, (str, os.PathLike)):
        return _text(os.fspath(value))
    if isinstance(value, dict):   # a table: [panel] as panel = {file = "...", region = "..."}
        return "{" + ", ".join(f"{_key(k)} = {_value(v, k)}" for k, v in value.items() if v is not None) + "}"
    if isinstance(value, (list, tuple, np.ndarray)):
        return "[" + ", ".join(_value(v, key) for v in (value.tolist() if isinstance(value, np.ndarray) else value)) + "]"
    raise _tarvex.ScenarioTypeError(f"{key}: a {type(value).__name__} is not a scenario value")


def toml_text(keys):
    """The TOML text of a dict of scenario keys; None values are left out."""
    lines = []
    entries = None
    populations = None
    for key, value in keys.items():
        if value is None:
            continue
        if key in ("entries", "entry"):
            entries = value
            continue
        if key in ("populations", "population"):
            populations = value
            continue
        if key == "panel" and isinstance(value, (str, os.PathLike)):
            value = {"file": value}   # the panel's file alone, its other keys the defaults
        lines.append(f"{_key(key)} = {_value(value, key)}")
    for table, items in (("entry", entries), ("population", populations)):
        for number, item in enumerate(items or [], 1):
            if not isinstance(item, dict):
                plural = "entries" if table == "entry" else "populations"
                raise _tarvex.ScenarioTypeError(f"{plural}[{number - 1}]: each {table} must be a dict")
            lines.append(f"[[{table}]]")
            for key, value in item.items():
                if value is not None:
                    lines.append(f"{_key(key)} = {_value(value, key)}")
    return "\n".join(lines) + "\n"


# "scenario:3: cases = -1 is outside 0 .. 2000000": the line is of a text the
# caller never saw, so it is left out.
_WHERE = re.compile(r"^(scenario|keywords):\d+: ")


def _relabel(error):
    return type(error)(_WHERE.sub(r"\1: ", str(error), count=1))


def load(scenario, keys, in_memory=False):
    """The scenario (a path, a dict or None) with the keyword keys over it;
    in_memory: for simulate and blocks, which write no format."""
    path = text = None
    if isinstance(scenario, (str, os.PathLike)):
        path = os.fspath(scenario)
    elif isinstance(scenario, dict):
        text = toml_text(scenario)
    elif scenario is not None:
        raise TypeError("scenario: a path to a TOML file, a dict of its keys, or None")
    over = {k: v for k, v in keys.items() if v is not None}
    try:
        return _tarvex.load_scenario(path, text, os.getcwd(), toml_text(over) if over else None, in_memory)
    except _tarvex.ScenarioError as error:
        raise _relabel(error) from None


def relabel(error):
    return _relabel(error)
