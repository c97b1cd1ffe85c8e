"""tarvex.phenotype: the command line's phenotypes on a cohort, its files and its refusals."""
import os

import numpy as np
import pytest

import tarvex
from conftest import run_cli

PANEL = os.environ.get("TARVEX_SHAPEIT_PANEL", "")
need_panel = pytest.mark.skipif(not PANEL, reason="the shapeit4-example panel is not installed")

PAIR = {"type": "md", "maf": [[0.25, 0.45], [0.25, 0.45]],
        "penetrance": [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]}


@pytest.fixture(scope="module")
def cohort(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cohort")
    run_cli("simulate", "--quiet", "--no-truth", "--panel", PANEL, "--region", "20:1000000-1500000", "--cases", 0,
            "--controls", 2000, "--seed", 4, "--format", "plink", "-o", "c.txt", cwd=folder)
    return folder


@need_panel
def test_phenotype_is_the_command_lines(cohort, tmp_path):
    scenario = {"seed": 8, "cases": 100, "controls": 200, "entry": [PAIR]}
    made = tarvex.phenotype(cohort / "c", scenario, output=tmp_path / "py", runs=4)
    (tmp_path / "s.toml").write_text("seed = 8\ncases = 100\ncontrols = 200\n[[entry]]\ntype = \"md\"\n"
                                     "maf = [[0.25, 0.45], [0.25, 0.45]]\n"
                                     "penetrance = [0.02, 0.02, 0.02, 0.02, 0.25, 0.45, 0.02, 0.45, 0.8]\n")
    run_cli("phenotype", "--quiet", cohort / "c", "s.toml", "--runs", 4, "-o", "cli", cwd=tmp_path)
    assert (tmp_path / "py.pheno").read_text() == (tmp_path / "cli.pheno").read_text()
    assert made.values.shape == (2000, 4) and made.replicates == ["P1", "P2", "P3", "P4"]
    assert ((made.values == 2).sum(axis=0) == 100).all() and ((made.values == 1).sum(axis=0) == 200).all()
    assert [r["run"] for r in made.truth["replicates"]] == [1, 2, 3, 4]
    assert made.truth["format_version"] == "1.2" and made.files[0].endswith("py.pheno")


@need_panel
def test_refusals_raise_their_class(cohort, tmp_path):
    with pytest.raises(tarvex.ScenarioError, match="has no SNP 'rs0'"):
        tarvex.phenotype(cohort / "c", {"entry": [{"type": "md", "positions": ["rs0"], "penetrance": [0, 0.5, 1]}]},
                         output=tmp_path / "x")
    with pytest.raises(tarvex.RunError, match="fewer than the 1900 cases"):
        tarvex.phenotype(cohort / "c", {"entry": [PAIR]}, output=tmp_path / "x", cases=1900, controls=10)
    with pytest.raises(tarvex.InputFileError, match="no cohort there"):
        tarvex.phenotype(tmp_path / "none", {"entry": [PAIR]}, output=tmp_path / "x")
    assert not (tmp_path / "x.pheno").exists()


@need_panel
def test_data_sets_and_threads_are_keywords(cohort, tmp_path):
    scenario = {"seed": 8, "cases": 100, "controls": 200, "entry": [PAIR]}
    one = tarvex.phenotype(cohort / "c", scenario, output=tmp_path / "one", runs=2, formats=["vcf", "plink"], threads=1)
    many = tarvex.phenotype(cohort / "c", scenario, output=tmp_path / "many", runs=2, formats=["vcf", "plink"], threads=4)
    for ext in ("_1.vcf", "_2.bed", "_2.fam", ".pheno"):
        assert (tmp_path / f"one{ext}").read_bytes() == (tmp_path / f"many{ext}").read_bytes(), ext
    assert str(tmp_path / "one_2.vcf") in one.files and str(tmp_path / "many_1.fam") in many.files
