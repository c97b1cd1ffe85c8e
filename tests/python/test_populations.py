"""Populations through the Python module: the keyword lays [[population]]
tables over a scenario, the rows carry their population and ancestry, and
the arrays are those the command line writes, the tracts of admixed rows on
a panel too."""
import gzip
import os

import numpy as np
import pytest

import tarvex

from conftest import read_text_file, run_cli

POPULATIONS = [
    {"name": "A", "cases": 30, "controls": 20, "fst": 0.1},
    {"name": "B", "cases": 10, "controls": 25, "fst": 0.05},
    {"name": "AB", "cases": 8, "controls": 7, "ancestry": {"A": 0.75, "B": 0.25}, "ancestry_sd": 0.1},
]


def test_rows_carry_their_population_and_ancestry(tmp_path):
    data = tarvex.simulate(generator="philox", seed=4, snps=60, populations=POPULATIONS)
    assert (data.cases, data.controls) == (48, 52)
    rows = data.individuals
    expected = ["A"] * 30 + ["B"] * 10 + ["AB"] * 8 + ["A"] * 20 + ["B"] * 25 + ["AB"] * 7
    assert list(rows["population"]) == expected
    ancestry = rows["ancestry"]
    assert list(ancestry) == ["A", "B", "AB"]
    total = ancestry["A"] + ancestry["B"] + ancestry["AB"]
    np.testing.assert_allclose(total, 1, atol=1e-12)
    of_a = rows["population"] == "A"
    assert (ancestry["A"][of_a] == 1).all() and (ancestry["B"][of_a] == 0).all()
    admixed = rows["population"] == "AB"
    assert ((ancestry["A"][admixed] > 0) & (ancestry["A"][admixed] < 1)).all()
    assert (ancestry["AB"] == 0).all()
    assert [p["name"] for p in data.truth["populations"]] == ["A", "B", "AB"]

    # the same genotypes and ancestry as the command line's files
    scenario = tmp_path / "s.toml"
    scenario.write_text('generator = "philox"\nseed = 4\nsnps = 60\n' + "".join(
        f'[[population]]\nname = "{p["name"]}"\ncases = {p["cases"]}\ncontrols = {p["controls"]}\n'
        + (f'fst = {p["fst"]}\n' if "fst" in p else 'ancestry = { A = 0.75, B = 0.25 }\nancestry_sd = 0.1\n')
        for p in POPULATIONS))
    run_cli("simulate", scenario, "--quiet", "-o", "d.txt", cwd=tmp_path)
    genotypes, status = read_text_file(tmp_path / "d.txt")
    np.testing.assert_array_equal(data.genotypes, genotypes)
    lines = (tmp_path / "d.ancestry.tsv").read_text().splitlines()
    assert lines[0] == "individual\tpopulation\tA\tB\tAB"
    written = np.array([[float(x) for x in line.split("\t")[2:]] for line in lines[1:]])
    np.testing.assert_array_equal(written[:, 0], ancestry["A"])


def test_a_bad_population_is_refused_by_its_key():
    with pytest.raises(tarvex.ScenarioError, match="ancestry names 'C', which is no population"):
        tarvex.simulate(generator="philox", snps=10, populations=[
            {"name": "A", "cases": 5, "fst": 0.1}, {"name": "M", "controls": 5, "ancestry": {"A": 0.5, "C": 0.5}}])
    with pytest.raises(tarvex.ScenarioError, match="populations\\[1\\]: each population must be a dict"):
        tarvex.simulate(generator="philox", snps=10, populations=[{"name": "A", "cases": 5, "fst": 0.1}, "B"])


PANEL = os.environ.get("TARVEX_SHAPEIT_PANEL", "")
PANEL_MAP = os.environ.get("TARVEX_SHAPEIT_MAP", "")


@pytest.mark.skipif(not PANEL, reason="the shapeit4-example panel is not installed")
def test_admixed_rows_on_a_panel_carry_their_tracts_as_the_msp_file_gives_them(tmp_path):
    """The panel's first 150 samples are A, the others B; AB is admixed 0.8 / 0.2."""
    panel_samples = _panel_samples(PANEL)
    (tmp_path / "populations.tsv").write_text("".join(f"{s}\t{'A' if k < 150 else 'B'}\n" for k, s in enumerate(panel_samples)))
    scenario = tmp_path / "s.toml"
    scenario.write_text(f'seed = 5\n[panel]\nfile = "{PANEL}"\ngenetic_map = "{PANEL_MAP}"\npopulations = "populations.tsv"\n'
                        '[[population]]\nname = "A"\ncases = 10\ncontrols = 10\n'
                        '[[population]]\nname = "B"\ncases = 10\ncontrols = 10\n'
                        '[[population]]\nname = "AB"\ncases = 20\ncontrols = 20\n'
                        'ancestry = { A = 0.8, B = 0.2 }\ngenerations = 300\n')
    data = tarvex.simulate(str(scenario))
    tracts = data.local_ancestry
    assert set(tracts) == {"row", "haplotype", "first_snp", "population"}
    admixed = np.flatnonzero(data.individuals["population"] == "AB")
    assert set(tracts["row"]) == set(admixed)
    assert set(tracts["population"]) == {"A", "B"}
    assert (tracts["first_snp"][np.r_[True, np.diff(tracts["row"] * 2 + tracts["haplotype"]) != 0]] == 0).all()
    # each tract's SNPs: the share of A over the admixed haplotypes is near 0.8
    snps = data.genotypes.shape[1]
    key = tracts["row"] * 2 + tracts["haplotype"]
    ends = np.r_[np.where(key[1:] == key[:-1], tracts["first_snp"][1:], snps), snps]
    share = ((ends - tracts["first_snp"]) * (tracts["population"] == "A")).sum() / (snps * 2 * len(admixed))
    assert abs(share - 0.8) < 0.1
    # the command line's .msp.tsv gives the same tracts
    run_cli("simulate", scenario, "--quiet", "-o", "d.txt", cwd=tmp_path)
    lines = [line.split("\t") for line in (tmp_path / "d.msp.tsv").read_text().splitlines()]
    assert lines[0] == ["#Subpopulation order/codes: A=0", "B=1"]
    first = np.cumsum([0] + [int(line[5]) for line in lines[2:]])[:-1]
    column = 1   # case21.1: the first admixed row's second haplotype
    starts = [int(first[k]) for k in range(len(first)) if k == 0 or lines[2 + k][6 + column] != lines[1 + k][6 + column]]
    mine = (tracts["row"] == admixed[0]) & (tracts["haplotype"] == 1)
    assert starts == list(tracts["first_snp"][mine])


def _panel_samples(path):
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#CHROM"):
                return line.rstrip("\n").split("\t")[9:]
    return []
