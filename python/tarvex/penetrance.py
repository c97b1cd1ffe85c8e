"""Penetrance tables: described, made to a target, read, written, and the
model files of GAMETES-style simulators, as ``tarvex penetrance`` does them.
A table is a NumPy float64 array of 3^k values in cell order (SNP 1 slowest)."""
import json
import math
import os

import numpy as np

from . import _tarvex


def _k_of(count, where):
    for k in range(1, 5):
        if 3 ** k == count:
            return k
    raise ValueError(f"{where}: {count} values; a table holds 3, 9, 27 or 81 (3^k for k = 1..4)")


def _values(table):
    return [float(v) for v in np.asarray(table, dtype=float).ravel()]


def _heritability(value):
    return math.inf if value == "max" else value


def _write_atomically(path, text):
    path = os.fspath(path)
    part = path + ".part"
    try:
        with open(part, "w") as f:
            f.write(text)
        os.replace(part, path)
    except BaseException:
        if os.path.exists(part):
            os.remove(part)
        raise


def describe(table, mafs, *, cases=None, controls=None, alpha=0.05, name="table"):
    """Prevalence, heritability, marginal penetrances, subsets, pure/strict,
    EDM and COR, each cell's P(g), case and control probabilities and odds
    ratio (and with cases and controls the power of the tests): the dict
    ``tarvex penetrance describe FILE --json`` prints, "file" being `name`."""
    return json.loads(_tarvex.describe(_values(table), [float(m) for m in mafs], name, cases, controls, alpha))


def make(*, model, mafs, prevalence, heritability=None, effect=None, protective=False):
    """A table of a family (multiplicative, interaction, threshold, xor,
    additive) with prevalence K and either heritability h2 ("max": the
    largest the family attains) or effect theta: as ``penetrance make``.
    Returns a dict: table, mafs, prevalence, heritability, alpha, theta, at_bound."""
    return _tarvex.make(model, [float(m) for m in mafs], float(prevalence),
                        None if heritability is None else float(_heritability(heritability)),
                        None if effect is None else float(effect), bool(protective))


def make_strict(*, mafs, prevalence, heritability, seed):
    """A random strict table (no marginal effect at any proper subset of its
    SNPs) of heritability h2 ("max": the largest), the same for the same seed,
    as ``penetrance make --strict``. Returns a dict as make()."""
    return _tarvex.make_strict([float(m) for m in mafs], float(prevalence), float(_heritability(heritability)),
                               int(seed))


def read(path, k=None):
    """The table of a penetrance file, checked as "Check" does (k from the
    number of values when not given); CheckError (a ValueError) with Check's message."""
    path = os.fspath(path)
    with open(path) as f:
        text = f.read()
    if k is None:
        k = _k_of(sum(1 for line in text.splitlines() if line.strip()), path)
    return np.array(_tarvex.check_table(text, int(k), path))


def write(path, table):
    """Writes a penetrance file of `table`, as ``penetrance make`` writes one."""
    values = _values(table)
    k = _k_of(len(values), "table")
    _tarvex.check_table("".join(f"{v!r}\n" for v in values), k, "table")
    _write_atomically(path, _tarvex.penetrance_file_text(values, k))


def import_model(path):
    """A GAMETES-style model file read: dict of names, mafs, table, the
    prevalence and heritability of the table, and those the file states."""
    path = os.fspath(path)
    with open(path) as f:
        return _tarvex.read_model_file(f.read(), path)


def export_model(path, table, mafs):
    """Writes a GAMETES-style model file of `table` at `mafs`, as ``penetrance export`` does."""
    _write_atomically(path, _tarvex.model_file_text(_values(table), [float(m) for m in mafs]))
