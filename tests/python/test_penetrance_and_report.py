"""tarvex.penetrance and tarvex.report against `tarvex penetrance ... --json`,
the files `penetrance make/import/export` write, and `tarvex report --json`."""
import json
import re

import numpy as np
import pytest

import tarvex
from conftest import SCENARIOS, TWO_WAY, run_cli, toml_of

pen = tarvex.penetrance


def table_file(path, table):
    path.write_text("".join(f"{v!r}\n" for v in table))
    return path


@pytest.mark.parametrize("table, mafs, study", [
    (TWO_WAY, [0.3, 0.25], []),
    (TWO_WAY, [0.3, 0.25], ["--cases", "500", "--controls", "700", "--alpha", "0.01"]),
    ([0.0, 0.5, 1.0], [0.2], ["--cases", "10", "--controls", "10"]),   # odds ratios of 0 and infinity
    ([0.05 + 0.01 * i for i in range(27)], [0.2, 0.3, 0.35], []),
])
def test_describe_is_the_json_of_describe(tmp_path, table, mafs, study):
    table_file(tmp_path / "p.txt", table)
    said = run_cli("penetrance", "describe", "p.txt", "--maf", ",".join(map(str, mafs)), "--json", *study,
                   cwd=tmp_path).stdout
    options = dict(zip(study[::2], study[1::2]))
    described = pen.describe(np.array(table), mafs, name="p.txt", cases=options.get("--cases") and float(options["--cases"]),
                             controls=options.get("--controls") and float(options["--controls"]),
                             alpha=float(options.get("--alpha", 0.05)))
    assert described == json.loads(said)


@pytest.mark.parametrize("keys, options", [
    (dict(model="multiplicative", mafs=[0.3, 0.2], prevalence=0.1, heritability=0.02),
     ["--model", "multiplicative", "--maf", "0.3,0.2", "--prevalence", "0.1", "--heritability", "0.02"]),
    (dict(model="threshold", mafs=[0.4, 0.3, 0.2], prevalence=0.05, effect=1.5),
     ["--model", "threshold", "--maf", "0.4,0.3,0.2", "--prevalence", "0.05", "--effect", "1.5"]),
    (dict(model="xor", mafs=[0.25, 0.25], prevalence=0.2, heritability="max"),
     ["--model", "xor", "--maf", "0.25,0.25", "--prevalence", "0.2", "--heritability", "max"]),
    (dict(model="additive", mafs=[0.2], prevalence=0.3, heritability=0.01, protective=True),
     ["--model", "additive", "--maf", "0.2", "--prevalence", "0.3", "--heritability", "0.01", "--protective"]),
    (dict(mafs=[0.25, 0.25, 0.25], prevalence=0.2, heritability=0.05, seed=3),
     ["--strict", "--maf", "0.25,0.25,0.25", "--prevalence", "0.2", "--heritability", "0.05", "--seed", "3"]),
])
def test_made_tables_write_the_file_make_writes(tmp_path, keys, options):
    run_cli("penetrance", "make", *options, "-o", "cli.txt", cwd=tmp_path)
    made = pen.make_strict(**keys) if "seed" in keys else pen.make(**keys)
    pen.write(tmp_path / "py.txt", made["table"])
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "cli.txt").read_bytes()
    np.testing.assert_array_equal(pen.read(tmp_path / "cli.txt"), made["table"])
    described = pen.describe(made["table"], keys["mafs"])
    assert described["prevalence"] == pytest.approx(made["prevalence"])
    assert described["heritability"] == pytest.approx(made["heritability"])


def test_a_refused_target_has_makes_message(tmp_path):
    said = run_cli("penetrance", "make", "--model", "xor", "--maf", "0.25,0.25", "--prevalence", "0.2",
                   "--heritability", "0.99", "-o", "x.txt", cwd=tmp_path, expect=1).stderr
    with pytest.raises(ValueError) as refused:
        pen.make(model="xor", mafs=[0.25, 0.25], prevalence=0.2, heritability=0.99)
    assert said == f"tarvex: {refused.value}; nothing written\n"
    with pytest.raises(ValueError, match="mafs: "):
        pen.describe(TWO_WAY, [0.3, 1.5])
    with pytest.raises(ValueError, match="table: "):
        pen.describe([0.1, 0.2, 1.4], [0.3])


def test_a_file_check_refuses_is_refused_with_checks_words(tmp_path):
    table_file(tmp_path / "bad.txt", [0.1, 0.2, 1.5] + [0.1] * 6)
    said = run_cli("check-penetrance", "bad.txt", "--k", "2", cwd=tmp_path, expect=1).stdout.strip()
    with pytest.raises(ValueError) as refused:
        pen.read(tmp_path / "bad.txt")
    assert str(refused.value) == f"{tmp_path / 'bad.txt'}: {said}"
    with pytest.raises(ValueError, match="8 values; a table holds 3, 9, 27 or 81"):
        pen.write(tmp_path / "short.txt", [0.1] * 8)
    assert not (tmp_path / "short.txt").exists()


def test_model_files_are_those_of_import_and_export(tmp_path):
    table_file(tmp_path / "p.txt", TWO_WAY)
    run_cli("penetrance", "export", "p.txt", "--maf", "0.3,0.25", "-o", "cli.model", cwd=tmp_path)
    pen.export_model(tmp_path / "py.model", TWO_WAY, [0.3, 0.25])
    assert (tmp_path / "py.model").read_bytes() == (tmp_path / "cli.model").read_bytes()
    run_cli("penetrance", "import", "cli.model", "-o", "imported.txt", cwd=tmp_path)
    model = pen.import_model(tmp_path / "cli.model")
    assert model["names"] == ["P0", "P1"] and model["mafs"] == [0.3, 0.25]
    pen.write(tmp_path / "py.txt", model["table"])
    assert (tmp_path / "py.txt").read_bytes() == (tmp_path / "imported.txt").read_bytes()
    (tmp_path / "bad.model").write_text("Attribute names:\tP0\nTable:\n\n0.1, 0.2\n")
    with pytest.raises(ValueError, match="bad.model"):
        pen.import_model(tmp_path / "bad.model")


def test_report_gives_the_figures_of_report_json(tmp_path, monkeypatch):
    keys = SCENARIOS["models and pairs"]
    (tmp_path / "s.toml").write_text(toml_of(keys))
    run_cli("simulate", "s.toml", "-o", "d.txt", "--quiet", cwd=tmp_path)
    run_cli("report", "d.txt", "--truth", "d.truth.json", "-o", "cli.html", "--json", "cli.json", cwd=tmp_path,
            expect=None)   # a check may fail on so few individuals: the figures are compared
    expected = json.loads((tmp_path / "cli.json").read_text())
    monkeypatch.chdir(tmp_path)
    from_file = tarvex.report("d.txt", truth="d.truth.json", html="py.html")
    assert from_file == expected
    assert (tmp_path / "py.html").read_bytes().startswith(b"<!DOCTYPE html>")
    # the arrays themselves, with the data set's own truth
    from_arrays = tarvex.report(tarvex.simulate(keys))
    assert from_arrays["data_set"] == "(arrays)" and from_arrays["truth"] == "(the data set's truth)"
    assert {**from_arrays, "data_set": "d.txt", "kind": "text file", "truth": "d.truth.json"} == expected
    with pytest.raises(tarvex.ScenarioError, match="report: "):
        tarvex.report(tmp_path / "missing.txt")


# A page named as one of the report's inputs is refused, and the input kept:
# the data set's file, a file of its fileset, its truth.
@pytest.mark.parametrize("data_set, page", [("d.txt", "d.txt"), ("d", "d.fam"), ("d", "d.bim"), ("d.txt", "d.truth.json")])
def test_report_writes_over_no_input(tmp_path, monkeypatch, data_set, page):
    (tmp_path / "s.toml").write_text(toml_of(SCENARIOS["models and pairs"]))
    run_cli("simulate", "s.toml", "-o", "d.txt", "--format", "text,plink", "--quiet", cwd=tmp_path)
    monkeypatch.chdir(tmp_path)
    before = (tmp_path / page).read_bytes()
    with pytest.raises(tarvex.ScenarioError, match=f"^report: {re.escape(page)} is an input; the report would overwrite it$"):
        tarvex.report(data_set, truth="d.truth.json", html=page)
    assert (tmp_path / page).read_bytes() == before


def _changed(data, genotypes=None, status=None):
    if genotypes is not None:
        data.genotypes = genotypes(data.genotypes.copy())
    if status is not None:
        data.status = status(data.status.copy())
    return data


def _set(array, at, value):
    array[at] = value
    return array


@pytest.mark.parametrize("change, said", [
    (dict(genotypes=lambda g: _set(g, (1, 2), 3)), r"^genotypes\[1, 2\] is 3: 0, 1 or 2 \(-1 missing\)$"),
    (dict(genotypes=lambda g: _set(g, (0, 0), -2)), r"^genotypes\[0, 0\] is -2: 0, 1 or 2 \(-1 missing\)$"),
    (dict(status=lambda s: _set(s, 3, 2)), r"^status\[3\] is 2: 1 \(case\) or 0 \(control\)$"),
    (dict(status=lambda s: s[:-1]), "^status must hold one value per individual$"),
    (dict(genotypes=lambda g: g.ravel()), r"^genotypes must be individuals x SNPs$"),
])
def test_arrays_that_hold_no_data_set_are_refused(change, said):
    data = _changed(tarvex.simulate(SCENARIOS["models and pairs"]), **change)
    with pytest.raises(ValueError, match=said):
        tarvex.report(data)
