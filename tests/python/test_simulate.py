"""simulate, blocks and write against the command line's own files."""
import json
import os
import re
import signal
import warnings

import numpy as np
import pytest

import tarvex
from conftest import SCENARIOS, TWO_WAY, read_text_file, run_cli, toml_of


def cli_data_set(tmp_path, keys, *options):
    (tmp_path / "s.toml").write_text(toml_of(keys))
    done = run_cli("simulate", "s.toml", *options, cwd=tmp_path)
    genotypes, status = read_text_file(tmp_path / "Simulation.txt")
    return genotypes, status, json.loads((tmp_path / "Simulation.truth.json").read_text()), done.stdout.splitlines()


def without_time(lines):
    return [line for line in lines if not line.startswith("Time :")]


def test_simulate_holds_the_text_files_genotypes_status_truth_and_lines(tmp_path, scenario, generator):
    genotypes, status, truth, lines = cli_data_set(tmp_path, scenario, "--generator", generator)
    for threads in (1, 3):
        ds = tarvex.simulate(scenario, generator=generator, threads=threads)
        assert ds.genotypes.dtype == np.int8 and ds.genotypes.flags.c_contiguous
        np.testing.assert_array_equal(ds.genotypes, genotypes)
        np.testing.assert_array_equal(ds.status, status)
        for key in ("seed", "generator", "recipe", "disease_models", "ld_pairs", "snps"):
            assert ds.truth[key] == truth[key], key
        assert without_time(ds.lines) == without_time(lines)
    # the same scenario as a file, and its keys as keywords over the dialog's defaults
    np.testing.assert_array_equal(tarvex.simulate(tmp_path / "s.toml", generator=generator).genotypes, genotypes)
    np.testing.assert_array_equal(tarvex.simulate(generator=generator, **scenario).genotypes, genotypes)


def test_keywords_override_the_scenario_as_options_do(tmp_path):
    keys = SCENARIOS["models and pairs"]
    genotypes, status, _, _ = cli_data_set(tmp_path, keys, "--seed", "99", "--snps", "70", "--controls", "3")
    ds = tarvex.simulate(tmp_path / "s.toml", seed=99, snps=70, controls=3)
    np.testing.assert_array_equal(ds.genotypes, genotypes)
    np.testing.assert_array_equal(ds.status, status)
    assert ds.snps["name"][69] == "snp70" and ds.snps["position"][69] == 70
    assert list(ds.individuals["name"][[0, 36, 37, 39]]) == ["case1", "case37", "control1", "control3"]


@pytest.mark.parametrize("rows, snps", [(7, 5), (100, 1000), (1, 61)])
def test_blocks_reassemble_to_simulate(generator, rows, snps):
    keys = SCENARIOS["models and pairs"]
    whole = tarvex.simulate(keys, generator=generator)
    parts = tarvex.blocks(keys, generator=generator, rows=rows, snps=snps, threads=2)
    rebuilt = np.full(whole.genotypes.shape, 9, dtype=np.int8)
    status = np.full(whole.status.shape, 9, dtype=np.int8)
    for block in parts:
        assert block.genotypes.shape == (len(block.rows), len(block.snps))
        rebuilt[block.rows.start:block.rows.stop, block.snps.start:block.snps.stop] = block.genotypes
        status[block.rows.start:block.rows.stop] = block.status
    np.testing.assert_array_equal(rebuilt, whole.genotypes)
    np.testing.assert_array_equal(status, whole.status)
    assert parts.truth["snps"] == whole.truth["snps"]


def test_blocks_left_half_way_end_their_run():
    parts = tarvex.blocks(SCENARIOS["background only"], rows=2)
    first = next(iter(parts))
    assert first.rows == range(0, 2)
    parts.close()
    assert parts.truth["scenario"]["snps"] == 200


ALL_FORMATS = ["text", "plink", "ped", "vcf", "vcf.gz", "bcf", "bcf-u", "gametes"]


def test_write_makes_the_command_lines_bytes_in_every_format(tmp_path, generator):
    keys = SCENARIOS["models and pairs"]
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    (tmp_path / "cli" / "s.toml").write_text(toml_of(keys))
    run_cli("simulate", "s.toml", "-o", "data.txt", "--format", ",".join(ALL_FORMATS), "--generator", generator,
            cwd=tmp_path / "cli")
    written = tarvex.write(keys, output=tmp_path / "py" / "data.txt", formats=ALL_FORMATS, generator=generator)
    names = sorted(os.listdir(tmp_path / "py"))
    assert sorted(os.path.basename(f) for f in written) == names
    assert names == sorted(n for n in os.listdir(tmp_path / "cli") if n != "s.toml")
    for name in names:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name


# Each error type with the command line's message: the same words on its standard error.
ERRORS = [
    ("unknown key", {"cases": 3, "colour": 1}, tarvex.ScenarioError, 2),
    ("out of range", {"cases": -4}, tarvex.ScenarioError, 2),
    ("bad entry", {"entries": [{"type": "md", "maf": [0.2], "positions": [1]}]}, tarvex.ScenarioError, 2),
    ("entry refused", {"snps": 10, "entries": [{"type": "ld", "mode": "jointly", "maf2": 0.3, "r2": 0.5,
                                                "positions": [3, 4]}]}, tarvex.EntryError, 3),
    ("entry outside", {"snps": 10, "entries": [{"type": "md", "maf": [0.2, 0.3], "positions": [4, 12],
                                                 "penetrance": TWO_WAY}]}, tarvex.EntryError, 3),
    ("run refused", {"maf_low": 0.4, "maf_high": 0.2}, tarvex.RunError, 4),
]


@pytest.mark.parametrize("name, keys, error, status", ERRORS, ids=[e[0] for e in ERRORS])
def test_errors_carry_the_command_lines_message(tmp_path, name, keys, error, status):
    (tmp_path / "s.toml").write_text(toml_of(keys))
    said = run_cli("simulate", "s.toml", "--quiet", cwd=tmp_path, expect=status).stderr.rstrip("\n")
    said = said.removeprefix("tarvex: ")
    os.chdir(tmp_path)
    with pytest.raises(error) as from_file:
        tarvex.simulate("s.toml")
    assert str(from_file.value) == said
    # from a dict the message is the same, without the line of a file the caller never saw
    with pytest.raises(error) as from_dict:
        tarvex.simulate(keys)
    assert str(from_dict.value) == re.sub(r"^s\.toml:\d+: ", "scenario: ", said)
    assert not os.path.exists(tmp_path / "Simulation.txt")


def test_a_keyword_is_read_as_the_scenario_key_it_names():
    with pytest.raises(tarvex.ScenarioError, match=r"^keywords: snps = 0\.5|^keywords: snps must be a whole number"):
        tarvex.simulate(snps=0.5)
    with pytest.raises(tarvex.ScenarioError, match="generator 'fast'"):
        tarvex.simulate(generator="fast")
    with pytest.raises(tarvex.ScenarioError, match="runs = 2: tarvex.simulate makes one data set"):
        tarvex.simulate(runs=2)


# A key's name, a table's key and a text value reach the scenario's reader as
# data: none of them can add a key of its own.
@pytest.mark.parametrize("scenario, keys", [
    (None, {"cases = 6\nsnps": 3}),
    ({"entries": [{"type": "md", "maf = [0.1]\npositions": [1], "maf": [0.3], "penetrance": [0, 0, 1]}]}, {}),
    (None, {"panel": {"file = 'x'\nregion": "x.vcf"}}),
    (None, {"output": 'x.txt"\nsnps = 3\n#'}),
])
def test_text_given_from_python_adds_no_key(scenario, keys):
    try:
        ds = tarvex.simulate(scenario, **keys)
    except tarvex.ScenarioError as refused:   # a key of that whole name is unknown
        assert "unknown key" in str(refused)
    else:   # a text value is taken whole, as the output's name
        assert ds.genotypes.shape == (4000, 100), "a key was read out of a text"


def test_write_refuses_a_folder_that_is_not_there(tmp_path):
    with pytest.raises(tarvex.RunError, match="nowhere"):
        tarvex.write({"snps": 5}, output=tmp_path / "nowhere" / "x.txt")


@pytest.mark.parametrize("stop", ["ctrl-c", "raise"])
def test_a_run_stopped_from_python_leaves_nothing_on_disk(tmp_path, stop):
    calls = []

    def progress(done, total):
        calls.append(done)
        if stop == "ctrl-c":
            os.kill(os.getpid(), signal.SIGINT)   # Python's handler runs at the run's next look
        else:
            raise ValueError("enough")

    expected = KeyboardInterrupt if stop == "ctrl-c" else ValueError
    big = {"cases": 3000, "controls": 3000, "snps": 2000, "seed": 3}
    with pytest.raises(expected):
        tarvex.simulate(big, progress=progress, threads=2)
    with pytest.raises(expected):
        tarvex.write(big, output=tmp_path / "big.txt", formats=["text", "plink"], progress=progress)
    assert os.listdir(tmp_path) == []
    with pytest.raises(expected):
        for _ in tarvex.blocks(big, snps=100):
            progress(0, 1)
    assert calls


def test_the_engine_runs_without_the_interpreters_lock():
    # The progress callback is a builtin (no Python code runs in it, so the
    # interpreter cannot switch threads there): another thread sees the run's
    # progress half way only if the run has let go of the lock.
    import threading
    # The watcher is looking before the run starts, and the run is long enough
    # (a tenth of a second or more) for a busy machine to schedule it meanwhile.
    record, seen, started, done = {}, set(), threading.Event(), threading.Event()

    def watch():
        started.set()
        while not done.is_set():
            seen.add(len(record))

    watcher = threading.Thread(target=watch)
    watcher.start()
    started.wait()
    try:
        ds = tarvex.simulate({"cases": 2000, "controls": 2000, "snps": 20000, "seed": 8}, threads=2,
                             progress=record.setdefault)
    finally:
        done.set()
        watcher.join()
    assert ds.genotypes.shape == (4000, 20000)
    assert len(record) >= 2 and seen & set(range(1, len(record)))


@pytest.mark.parametrize("version, refusal", [
    ("1.1", None),
    (None, None),    # a file of Tarvex 1.0, of the first format
    ("1.9", None),   # a newer minor only adds keys
    ("2.0", "written by a newer version of Tarvex (truth format 2.0; this version reads up to 1.1)"),
    ("0.7", "written by an older version of Tarvex (truth format 0.7; this version reads 1.0 to 1.1)"),
    ("1", '"1" is not a format "MAJOR.MINOR"'),
])
def test_a_truths_format_version_is_judged_as_the_report_judges_it(tmp_path, version, refusal):
    made = tarvex.simulate({"cases": 3, "controls": 2, "snps": 4}, seed=5)
    assert made.truth["format_version"] == tarvex._tarvex.truth_format == "1.1"
    truth = {key: value for key, value in made.truth.items() if key != "format_version"}
    if version is not None:
        truth["format_version"] = version
    text = json.dumps(truth)
    if refusal is None:
        assert tarvex._truth_dict(text) == truth
        assert tarvex.report(made, truth=truth)["truth"] == "(dict)"
        return
    with pytest.raises(tarvex.ScenarioError, match=re.escape("format_version: " + refusal)):
        tarvex._truth_dict(text)
    with pytest.raises(tarvex.ScenarioError, match=re.escape("format_version: " + refusal)):
        tarvex.report(made, truth=truth)


@pytest.mark.parametrize("keys, told", [
    (dict(cases=5000, controls=5000), True),
    (dict(cases=5000, controls=4999), False),
    (dict(cases=5000, controls=5000, generator="exact"), False),
    (dict(cases=5000, controls=5000, generator="philox"), False),
])
def test_the_default_generators_grid_is_a_warning_at_sizes_where_it_shows(keys, told):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        made = tarvex.simulate(snps=2, seed=3, truth=False, **keys)
    grid = [w for w in caught if "0.0001 grid" in str(w.message)]
    assert len(grid) == (1 if told else 0), [str(w.message) for w in caught]
    if told:
        assert issubclass(grid[0].category, UserWarning) and 'generator="philox"' in str(grid[0].message)
        chosen = tarvex.simulate(snps=2, seed=3, truth=False, generator="exact", **keys)
        assert np.array_equal(made.genotypes, chosen.genotypes)
