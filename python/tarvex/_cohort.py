"""tarvex.phenotype: a scenario's models put on a real cohort's genotypes, as ``tarvex phenotype`` does."""

import json
import os

import numpy as np

from . import _scenario, _tarvex


class Phenotypes:
    """The replicates drawn on a cohort.

    fid, iid: the members, in the cohort's order; values: float array, members
    x replicates, as PREFIX.pheno holds them (2 case, 1 control, -9 not in the
    study; a quantitative trait's values); truth: the truth file's dict; files:
    the paths written; lines: what the command line would have listed.
    """

    def __init__(self, pheno, truth, files, lines):
        with open(pheno, encoding="utf-8") as f:
            header = f.readline().split()
            rows = [line.split() for line in f]
        self.replicates = header[2:]
        self.fid = np.array([r[0] for r in rows])
        self.iid = np.array([r[1] for r in rows])
        self.values = np.array([[float(x) for x in r[2:]] for r in rows]).reshape(len(rows), len(self.replicates))
        self.truth, self.files, self.lines = truth, files, lines

    def __repr__(self):
        return f"<tarvex.Phenotypes {len(self.iid)} members x {len(self.replicates)} replicates>"


def phenotype(cohort, scenario=None, *, output, seed=None, runs=None, cases=None, controls=None, **keys):
    """Draws phenotypes on `cohort` (a PLINK fileset's prefix or .bed, a .pgen,
    a .vcf, .vcf.gz or .bcf) from the scenario's md entries, writing
    OUTPUT.pheno and OUTPUT.truth.json as ``tarvex phenotype -o OUTPUT`` does.
    Other keywords are the scenario's keys (controls_from, trait,
    heritability, formats, ...). Raises ScenarioError, InputFileError or
    RunError with the command line's messages. Returns Phenotypes.
    """
    path = text = None
    if isinstance(scenario, (str, os.PathLike)):
        path = os.fspath(scenario)
    elif isinstance(scenario, dict):
        text = _scenario.toml_text(scenario)
    elif scenario is not None:
        raise TypeError("scenario: a path to a TOML file, a dict of its keys, or None")
    over = dict(keys, seed=seed, runs=runs, cases=cases, controls=controls)
    over = {k: v for k, v in over.items() if v is not None}
    try:
        made = _tarvex.phenotype(os.fspath(cohort), path, text, os.getcwd(),
                                 _scenario.toml_text(over) if over else None, os.fspath(output))
    except _tarvex.ScenarioError as error:
        raise _scenario.relabel(error) from None
    return Phenotypes(os.fspath(output) + ".pheno", json.loads(made["truth"]), made["files"], made["lines"])
