"""Populations through the Python module: the keyword lays [[population]]
tables over a scenario, the rows carry their population and ancestry, and
the arrays are those the command line writes."""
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
