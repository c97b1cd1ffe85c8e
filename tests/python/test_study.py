"""Studies as they are run (missing calls, shuffled rows, screened controls, a
quantitative trait) and a reference panel, from Python against the command
line's PLINK files."""
import ast
import os
import pathlib

import numpy as np
import pytest

import tarvex
from conftest import TWO_WAY, run_cli, toml_of

BASE = {"cases": 23, "controls": 31, "snps": 40, "seed": 17,
        "entries": [{"type": "md", "maf": [0.3, 0.25], "positions": [4, 9], "penetrance": TWO_WAY}]}


def read_plink(prefix):
    """The .bed's counts of the .bim's A1 (-1 missing), and the .fam's names
    and sixth field (status 2/1, or the trait) as texts."""
    fam = [line.split(" ") for line in open(f"{prefix}.fam").read().splitlines()]
    snps = len(open(f"{prefix}.bim").read().splitlines())
    raw = np.fromfile(f"{prefix}.bed", dtype=np.uint8)
    assert list(raw[:3]) == [0x6C, 0x1B, 0x01]   # SNP-major
    n = len(fam)
    per_snp = (n + 3) // 4
    codes = np.unpackbits(raw[3:].reshape(snps, per_snp)[:, :, None], axis=2, bitorder="little")
    pairs = codes.reshape(snps, per_snp * 4, 2)[:, :n]
    two_bits = pairs[:, :, 0] + 2 * pairs[:, :, 1]   # 0: A1 A1, 1: missing, 2: A1 A2, 3: A2 A2
    counts = np.array([2, -1, 1, 0], dtype=np.int8)[two_bits]
    return counts.T.copy(), [f[1] for f in fam], [f[5] for f in fam]


def cli_plink(tmp_path, keys, formats=("plink",)):
    (tmp_path / "s.toml").write_text(toml_of({**keys, "output": "out.txt", "formats": list(formats)}))
    run_cli("simulate", "s.toml", cwd=tmp_path)
    return read_plink(tmp_path / "out")


# The study's keys, given as keywords over a scenario of other keys: each one
# must reach the run as the command line's scenario file takes it.
STUDIES = {
    "missing calls": (BASE, {"generator": "philox", "missing_rate": 0.08, "error_rate": 0.02}),
    "shuffled, exact": (BASE, {"shuffle": True}),
    "shuffled, missing calls": (BASE, {"generator": "philox", "shuffle": True, "missing_rate": 0.05}),
    "screened controls": (BASE, {"generator": "philox", "controls_from": "unaffected"}),
    "quantitative trait": ({"snps": 30, "seed": 5, "entries": [{"type": "md", "maf": [0.3], "positions": [2],
                                                                "penetrance": [0.0, 0.5, 1.0]}]},
                           {"generator": "philox", "trait": "quantitative", "heritability": 0.3, "individuals": 57,
                            "mean": 10.0, "sd": 2.0, "shuffle": True}),
}


@pytest.mark.parametrize("name", list(STUDIES))
def test_study_keys_given_as_keywords_make_the_command_lines_data_set(tmp_path, name):
    base, keys = STUDIES[name]
    genotypes, names, sixth = cli_plink(tmp_path, {**base, **keys})
    ds = tarvex.simulate(base, **keys)
    np.testing.assert_array_equal(ds.genotypes, genotypes)
    assert list(ds.individuals["name"]) == names
    if keys.get("trait") == "quantitative":
        assert ds.status is None and ds.trait.dtype == np.float64
        np.testing.assert_array_equal(ds.trait, np.array(sixth, dtype=np.float64))
        assert "status" not in ds.individuals
        np.testing.assert_array_equal(ds.individuals["trait"], ds.trait)
    else:
        assert ds.trait is None
        np.testing.assert_array_equal(ds.status, (np.array(sixth) == "2").astype(np.int8))
        np.testing.assert_array_equal(ds.individuals["status"], ds.status)
    if keys.get("missing_rate"):
        assert (ds.genotypes == -1).any()
    # the blocks carry the same rows, status and trait
    parts = tarvex.blocks(base, rows=10, snps=16, **keys)
    assert list(parts.individuals["name"]) == names
    rebuilt = np.full(ds.genotypes.shape, 9, dtype=np.int8)
    for block in parts:
        rebuilt[block.rows.start:block.rows.stop, block.snps.start:block.snps.stop] = block.genotypes
        if ds.status is None:
            assert block.status is None
            np.testing.assert_array_equal(block.trait, ds.trait[block.rows.start:block.rows.stop])
        else:
            np.testing.assert_array_equal(block.status, ds.status[block.rows.start:block.rows.stop])
    np.testing.assert_array_equal(rebuilt, ds.genotypes)


def test_write_takes_the_study_keys_given_as_keywords(tmp_path):
    base, keys = STUDIES["shuffled, missing calls"]
    cli_plink(tmp_path, {**base, **keys}, formats=("ped", "plink"))
    (tmp_path / "py").mkdir()
    tarvex.write(base, output=tmp_path / "py" / "out.txt", formats=["ped", "plink"], **keys)
    for end in (".ped", ".bed", ".fam", ".samples.tsv"):
        assert (tmp_path / "py" / f"out{end}").read_bytes() == (tmp_path / f"out{end}").read_bytes(), end


HETEROGENEOUS = {"cases": 40, "controls": 30, "snps": 20, "seed": 3, "generator": "philox",
                 "entries": [{"type": "md", "maf": [0.3], "positions": [2], "penetrance": [0.1, 0.4, 0.8], "share": 0.6},
                             {"type": "md", "maf": [0.2], "positions": [7], "penetrance": [0.1, 0.5, 0.9], "share": 0.4}]}


# Every design, one run and a series: the list write() returns is every file it left, the samples file included.
@pytest.mark.parametrize("name", [*STUDIES, "heterogeneity"])
@pytest.mark.parametrize("runs", [1, 2])
def test_write_lists_every_file_it_wrote(tmp_path, name, runs):
    base, keys = (HETEROGENEOUS, {}) if name == "heterogeneity" else STUDIES[name]
    listed = tarvex.write(base, output=tmp_path / "out.txt", formats=["plink", "vcf"], runs=runs, **keys)
    assert sorted(os.path.basename(f) for f in listed) == sorted(os.listdir(tmp_path))
    samples = [f for f in listed if str(f).endswith(".samples.tsv")]
    assert len(samples) == (runs if keys.get("shuffle") or name == "heterogeneity" else 0)


# Python checks a scenario as the command line does, whatever key brought the fault in.
@pytest.mark.parametrize("keys, message", [
    ({"missing_rate": 0.1}, r"missing_rate \(--missing-rate\) changes the draws"),
    ({"controls_from": "unaffected"}, r"controls_from = \"unaffected\""),
    ({"trait": "quantitative", "heritability": 0.2, "generator": "philox"}, "has no cases and controls"),
    ({"heritability": 0.2}, "belong to trait = \"quantitative\""),
    ({"panel": "none.vcf.gz", "generator": "exact"}, "needs --generator philox"),
])
def test_the_scenario_is_checked_as_the_command_line_checks_it(keys, message):
    with pytest.raises(tarvex.ScenarioError, match=message):
        tarvex.simulate(BASE, **keys)


PANEL = os.environ.get("TARVEX_SHAPEIT_PANEL", "")
PANEL_MAP = os.environ.get("TARVEX_SHAPEIT_MAP", "")


@pytest.mark.skipif(not PANEL, reason="the shapeit4-example panel is not installed")
def test_a_panels_snps_carry_its_names_chromosomes_positions_and_alleles(tmp_path):
    panel = {"file": PANEL, "genetic_map": PANEL_MAP, "region": "20:1000000-1300000", "min_maf": 0.05}
    base = {"cases": 30, "controls": 25, "seed": 4,
            "entries": [{"type": "md", "maf": [0, 0], "positions": ["rs4816142", "20:1001135"],
                         "penetrance": [0.1, 0.1, 0.1, 0.1, 0.3, 0.3, 0.1, 0.3, 0.5]}]}
    (tmp_path / "s.toml").write_text(toml_of({**base, "output": "out.txt", "formats": ["plink"]})
                                     + "[panel]\n" + "".join(f'{k} = "{v}"\n' if isinstance(v, str) else f"{k} = {v}\n"
                                                             for k, v in panel.items()))
    run_cli("simulate", "s.toml", cwd=tmp_path)
    genotypes, names, sixth = read_plink(tmp_path / "out")
    bim = [line.split("\t") for line in (tmp_path / "out.bim").read_text().splitlines()]
    ds = tarvex.simulate(base, panel=panel)   # a panel takes the counter-based generator by itself
    np.testing.assert_array_equal(ds.genotypes, genotypes)
    np.testing.assert_array_equal(ds.status, (np.array(sixth) == "2").astype(np.int8))
    assert list(ds.snps["chromosome"]) == [b[0] for b in bim]
    assert list(ds.snps["name"]) == [b[1] for b in bim]
    assert list(ds.snps["position"]) == [int(b[3]) for b in bim] and ds.snps["position"].dtype == np.int64
    assert list(ds.snps["minor"]) == [b[4] for b in bim]
    assert list(ds.snps["major"]) == [b[5] for b in bim]
    assert "rs4816142" in list(ds.snps["name"])
    parts = tarvex.blocks(base, panel=panel, snps=50)
    assert list(parts.snps["name"]) == [b[1] for b in bim]
    rebuilt = np.concatenate([block.genotypes for block in parts], axis=1)
    np.testing.assert_array_equal(rebuilt, genotypes)
    # and write() makes the command line's files from the panel's engine
    (tmp_path / "py").mkdir()
    tarvex.write(base, output=tmp_path / "py" / "out.txt", formats=["plink"], panel=panel)
    for end in (".bed", ".bim", ".fam"):
        assert (tmp_path / "py" / f"out{end}").read_bytes() == (tmp_path / f"out{end}").read_bytes(), end


def test_to_pandas_gives_the_tables_indexed_by_name_and_the_genotypes_where_asked():
    pd = pytest.importorskip("pandas")
    made = tarvex.simulate(cases=3, controls=2, snps=4, seed=5, generator="philox", missing_rate=0.2)
    tables = made.to_pandas()
    assert set(tables) == {"snps", "individuals"}
    assert list(tables["individuals"].index) == list(made.individuals["name"])
    assert list(tables["individuals"]["status"]) == list(made.status)
    assert list(tables["snps"].index) == list(made.snps["name"])
    assert list(tables["snps"]["position"]) == list(made.snps["position"])
    calls = made.to_pandas(genotypes=True)["genotypes"]
    assert calls.shape == (5, 4) and calls.dtypes.unique().tolist() == [np.int8]
    assert (calls.to_numpy() == made.genotypes).all() and (made.genotypes == -1).any()
    assert calls.loc["case2", "snp3"] == made.genotypes[1, 2]
    assert isinstance(tables["snps"], pd.DataFrame)


def test_the_namespace_shows_what_the_module_offers():
    shown = dir(tarvex)
    assert {"simulate", "blocks", "write", "report", "DataSet", "penetrance", "UnknownKeyError", "__version__"} <= set(shown)
    assert not {"np", "os", "json", "tempfile", "contextlib", "functools"} & set(shown)


def test_the_keys_in_help_and_in_the_stubs_are_the_key_tables():
    from tarvex import _stubs
    names = [name for name, _type, _text in _stubs.keys()]
    assert {"cases", "panel", "entries", "populations", "families"} <= set(names)
    assert len(names) == len(tarvex._tarvex.scenario_keys())
    for call in (tarvex.simulate, tarvex.write, tarvex.blocks):
        shown = call.__doc__
        missing = [name for name in names if f"\n    {name}\n" not in shown]
        assert not missing, f"{call.__name__}'s help lacks {missing}"
    stub = (pathlib.Path(tarvex.__file__).parent / "__init__.pyi").read_text()
    assert _stubs.keys_block() in stub, "the stubs' keys are not the key table's: run python/make_stubs.py"
    ast.parse(stub)
