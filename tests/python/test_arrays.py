"""The data set for Python's genetics stack: DataSet.to_xarray() in sgkit's
names against the VCF Tarvex writes, and VCF Zarr stores read back with zarr
and xarray, written at once or block by block."""
import json
import os
import signal
import subprocess
import sys

import numpy as np
import pytest

import tarvex
from conftest import TWO_WAY

zarr = pytest.importorskip("zarr")
xr = pytest.importorskip("xarray")

BASE = {"cases": 23, "controls": 31, "snps": 40, "seed": 17,
        "entries": [{"type": "md", "maf": [0.3, 0.25], "positions": [4, 9], "penetrance": TWO_WAY}]}
PANEL = os.environ.get("TARVEX_SHAPEIT_PANEL", "")
PANEL_MAP = os.environ.get("TARVEX_SHAPEIT_MAP", "")

STUDIES = {
    "cases and controls": (BASE, {}),
    "missing calls, shuffled": (BASE, {"generator": "philox", "missing_rate": 0.1, "shuffle": True}),
    "quantitative trait": ({"snps": 30, "seed": 5, "entries": [{"type": "md", "maf": [0.3], "positions": [2],
                                                                "penetrance": [0.0, 0.5, 1.0]}]},
                           {"generator": "philox", "trait": "quantitative", "heritability": 0.3, "individuals": 57}),
    "reference panel": ({"cases": 20, "controls": 25, "seed": 3},
                        {"panel": {"file": PANEL, "genetic_map": PANEL_MAP, "region": "20:1000000-1100000"}}),
}


def study(name):
    base, keys = STUDIES[name]
    if "panel" in keys and not PANEL:
        pytest.skip("the shapeit4-example panel is not installed")
    return base, keys


def read_vcf(path):
    """A plain VCF's header text, records' fixed fields and GT alleles (variants x samples x 2, -1 for '.')."""
    with open(path) as f:
        lines = f.read().splitlines()
    header = [line for line in lines if line.startswith("#")]
    records = [line.split("\t") for line in lines if not line.startswith("#")]
    alleles = {".": -1, "0": 0, "1": 1}
    calls = np.array([[[alleles[a] for a in gt.split("/")] for gt in r[9:]] for r in records], dtype=np.int8)
    return "\n".join(header) + "\n", records, calls.reshape(len(records), len(header[-1].split("\t")) - 9, 2)


def read_pheno(path):
    rows = [line.split("\t") for line in open(path).read().splitlines()]
    return rows[0][2], [r[1] for r in rows[1:]], [r[2] for r in rows[1:]]


def counts_of(call_genotype):
    """The minor-allele counts (individuals x SNPs, -1 missing) of VCF Zarr's calls."""
    calls = np.asarray(call_genotype)
    counts = calls.sum(axis=2, dtype=np.int8)
    counts[(calls < 0).any(axis=2)] = -1
    return counts.T


@pytest.mark.parametrize("name", list(STUDIES))
def test_to_xarray_says_what_the_vcf_written_says(tmp_path, name):
    base, keys = study(name)
    ds = tarvex.simulate(base, **keys)
    x = ds.to_xarray()
    tarvex.write(base, output=tmp_path / "v.txt", formats=["vcf"], **keys)
    header, records, calls = read_vcf(tmp_path / "v.vcf")

    assert x.attrs["vcf_zarr_version"] == "0.2" and x.attrs["vcf_header"] == header
    np.testing.assert_array_equal(x.call_genotype.values, calls)
    np.testing.assert_array_equal(x.call_genotype_mask.values, calls < 0)
    assert not x.call_genotype_phased.values.any()
    contigs = list(x.contig_id.values)
    assert [contigs[c] for c in x.variant_contig.values] == [r[0] for r in records]
    assert [f"##contig=<ID={c},length={n}>" for c, n in zip(contigs, x.contig_length.values)] == \
        [line for line in header.splitlines() if line.startswith("##contig")]
    assert list(x.variant_position.values) == [int(r[1]) for r in records]
    assert list(x.variant_id.values) == [r[2] for r in records]
    assert x.variant_allele.values.tolist() == [[r[3], r[4]] for r in records]
    assert list(x.sample_id.values) == header.splitlines()[-1].split("\t")[9:]
    # and what DataSet holds: the counts of ALT, the minor allele
    np.testing.assert_array_equal(counts_of(x.call_genotype), ds.genotypes)
    assert (ds.genotypes == -1).any() == ("missing_rate" in keys)

    column, names, values = read_pheno(tmp_path / "v.pheno")
    assert names == list(x.sample_id.values)
    if column == "trait":
        assert "sample_status" not in x and x.sample_trait.dtype == np.float64
        np.testing.assert_array_equal(x.sample_trait.values, np.array(values, dtype=float))
    else:
        assert "sample_trait" not in x and x.sample_status.dtype == np.int8
        np.testing.assert_array_equal(x.sample_status.values, (np.array(values) == "2").astype(np.int8))


# the arrays as sgkit names them and VCF Zarr 0.2 lays them out: dimensions and dtype kind
SGKIT = {
    "call_genotype": (["variants", "samples", "ploidy"], "i"),
    "call_genotype_mask": (["variants", "samples", "ploidy"], "b"),
    "call_genotype_phased": (["variants", "samples"], "b"),
    "variant_contig": (["variants"], "i"),
    "variant_position": (["variants"], "i"),
    "variant_id": (["variants"], "O"),
    "variant_allele": (["variants", "alleles"], "O"),
    "variant_quality": (["variants"], "f"),
    "variant_filter": (["variants", "filters"], "b"),
    "contig_id": (["contigs"], "O"),
    "contig_length": (["contigs"], "i"),
    "filter_id": (["filters"], "O"),
    "sample_id": (["samples"], "O"),
    "sample_status": (["samples"], "i"),
}


def test_a_store_read_with_zarr_and_xarray_holds_the_data_set(tmp_path):
    keys = {"generator": "philox", "missing_rate": 0.1}
    ds = tarvex.simulate(BASE, **keys)
    files = tarvex.write(BASE, output=tmp_path / "z.txt", formats=["zarr"], zarr_chunks=(16, 20), **keys)
    store = str(tmp_path / "z.vcz")
    assert files == [store, str(tmp_path / "z.truth.json")]

    group = zarr.open_group(store, mode="r")
    assert group.attrs["vcf_zarr_version"] == "0.2"
    assert sorted(group.array_keys()) == sorted(SGKIT)
    for name, (dims, kind) in SGKIT.items():
        assert group[name].attrs["_ARRAY_DIMENSIONS"] == dims, name
        assert group[name].dtype.kind == kind, name
        if kind == "O":
            assert [f.codec_id for f in group[name].filters] == ["vlen-utf8"], name
    assert group["call_genotype"].chunks == (16, 20, 2)
    assert group["call_genotype"].nchunks == 3 * 3 == group["call_genotype"].nchunks_initialized
    # missing calls read as missing: -1 alleles, masked
    np.testing.assert_array_equal(counts_of(group["call_genotype"][:]), ds.genotypes)
    np.testing.assert_array_equal(group["call_genotype_mask"][:].any(axis=2).T, ds.genotypes == -1)
    assert np.isnan(group["variant_quality"][:]).all()

    opened = xr.open_zarr(store)
    assert "call_genotype" in opened and opened.call_genotype.dims == ("variants", "samples", "ploidy")
    xr.testing.assert_identical(opened.load(), ds.to_xarray())
    with open(tmp_path / "z.truth.json") as f:
        assert json.load(f)["snps"] == ds.truth["snps"]


def tree(folder):
    """Every file below a folder, by its path there: its bytes."""
    found = {}
    for where, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(where, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def test_stores_written_block_by_block_are_the_one_shot_store_byte_for_byte(tmp_path, monkeypatch):
    keys = {"generator": "philox", "missing_rate": 0.05}
    chunks = (7, 5)   # 6 x 11 chunks, the last of each row and column cut short
    one_shot = tarvex.simulate(BASE, **keys).to_zarr(tmp_path / "whole.vcz", chunks=chunks)
    expected = tree(one_shot)
    assert len([p for p in expected if p.startswith("call_genotype/")]) == 2 + 6 * 11   # .zarray, .zattrs, chunks
    shapes = set()
    blocks_of = tarvex.Blocks.__iter__

    def recorded(self):
        for block in blocks_of(self):
            shapes.add(block.genotypes.shape)
            yield block

    monkeypatch.setattr(tarvex.Blocks, "__iter__", recorded)
    # blocks of whole chunks (write's, 5 rows each), blocks inside chunks, one to a thread or to many
    made = [tarvex.write(BASE, output=tmp_path / "w1.txt", formats=["zarr"], zarr_chunks=chunks, threads=1,
                         truth=False, **keys)[0],
            tarvex.write(BASE, output=tmp_path / "w4.txt", formats=["zarr"], zarr_chunks=chunks, threads=4,
                         truth=False, **keys)[0],
            tarvex.blocks(BASE, rows=3, snps=4, truth=False, **keys).to_zarr(tmp_path / "small.vcz", chunks=chunks)]
    assert shapes == {(5, 40), (4, 40), (3, 4)}   # never the whole 54 x 40
    for store in made:
        assert tree(store) == expected, store


def test_write_with_zarr_and_other_formats_writes_theirs_as_without(tmp_path):
    keys = {"shuffle": True}
    folder = tmp_path / "d"
    folder.mkdir()
    alone = tarvex.write(BASE, output=folder / "d.txt", formats=["plink", "vcf"], **keys)
    folder.rename(tmp_path / "alone")
    folder.mkdir()
    both = tarvex.write(BASE, output=folder / "d.txt", formats=["plink", "zarr", "vcf"], **keys)
    store = str(folder / "d.vcz")
    assert alone[-1].endswith(".samples.tsv") and both == alone[:-2] + [store] + alone[-2:]
    assert tree(tmp_path / "alone") == {k: v for k, v in tree(folder).items() if not k.startswith("d.vcz")}
    # a store alone has the truth and samples files of the run beside it
    (tmp_path / "c").mkdir()
    only = tarvex.write(BASE, output=tmp_path / "c" / "d.txt", formats=["zarr"], **keys)
    assert [os.path.basename(f) for f in only] == ["d.vcz", "d.truth.json", "d.samples.tsv"]
    assert tree(tmp_path / "c")["d.samples.tsv"] == tree(folder)["d.samples.tsv"]
    assert tree(tmp_path / "c" / "d.vcz") == tree(store)


@pytest.mark.parametrize("stop", ["ctrl-c", "raise"])
def test_a_store_is_written_whole_or_not_at_all(tmp_path, stop):
    def progress(done, total):
        if done < total:
            if stop == "ctrl-c":
                os.kill(os.getpid(), signal.SIGINT)
            else:
                raise ValueError("enough")

    expected = KeyboardInterrupt if stop == "ctrl-c" else ValueError
    big = dict(BASE, cases=300, controls=300, snps=400)
    with pytest.raises(expected):
        tarvex.write(big, output=tmp_path / "s.txt", formats=["zarr", "plink"], zarr_chunks=(50, 100),
                     progress=progress)
    with pytest.raises(expected):
        tarvex.blocks(big, snps=50).to_zarr(tmp_path / "b.vcz", progress=progress)
    assert os.listdir(tmp_path) == []
    # a store there is replaced; anything else is left as it is
    tarvex.simulate(BASE).to_zarr(tmp_path / "s.vcz")
    tarvex.write(dict(BASE, snps=12), output=tmp_path / "s.txt", formats=["zarr"], truth=False)
    assert zarr.open_group(str(tmp_path / "s.vcz"), mode="r")["call_genotype"].shape == (12, 54, 2)
    assert sorted(os.listdir(tmp_path)) == ["s.vcz"]
    (tmp_path / "f.vcz").write_text("mine")
    (tmp_path / "g.vcz").mkdir()
    for target in ("f.vcz", "g.vcz"):
        with pytest.raises(tarvex.RunError, match="not a Zarr store is there; it is left as it is"):
            tarvex.write(BASE, output=tmp_path / target, formats=["zarr"])
    assert (tmp_path / "f.vcz").read_text() == "mine" and os.listdir(tmp_path / "g.vcz") == []
    with pytest.raises(tarvex.RunError, match="is not there"):
        tarvex.simulate(BASE).to_zarr(tmp_path / "nowhere" / "x.vcz")


@pytest.mark.parametrize("call, error, message", [
    (lambda p: tarvex.simulate(BASE).to_zarr(p, chunks=(0, 5)), ValueError, r"chunks: \(variants, samples\)"),
    (lambda p: tarvex.simulate(BASE).to_zarr(p, chunks=1000), ValueError, r"chunks: \(variants, samples\)"),
    (lambda p: tarvex.write(BASE, output=p, formats=["plink"], zarr_chunks=(5, 5)), ValueError,
     'for formats with "zarr" only'),
    (lambda p: tarvex.write(BASE, output=p / "x.vcz", formats=["text", "zarr"]), tarvex.ScenarioError,
     "would be one of the other formats' files"),
    (lambda p: tarvex.write(BASE, output=p / "x.txt", formats=["zarr"], runs=2), tarvex.ScenarioError,
     "tarvex.write with zarr makes one data set"),
])
def test_what_a_store_cannot_be_made_of_is_refused(tmp_path, call, error, message):
    with pytest.raises(error, match=message):
        call(tmp_path)
    assert os.listdir(tmp_path) == []


def test_without_xarray_or_zarr_the_error_names_the_debian_package(tmp_path, monkeypatch):
    # the module imports and simulates without them
    without = "import sys; sys.modules.update(zarr=None, xarray=None, numcodecs=None); import tarvex; " \
              "print(tarvex.simulate({'snps': 3}).genotypes.shape)"
    done = subprocess.run([sys.executable, "-c", without], capture_output=True, text=True)
    assert done.returncode == 0 and done.stdout == "(4000, 3)\n", done.stderr
    ds = tarvex.simulate(BASE)
    monkeypatch.setitem(sys.modules, "xarray", None)   # import xarray raises ImportError
    monkeypatch.setitem(sys.modules, "zarr", None)
    with pytest.raises(ImportError, match=r"DataSet.to_xarray\(\) needs the Python module xarray: "
                                          r"Debian's python3-xarray"):
        ds.to_xarray()
    with pytest.raises(ImportError, match="needs the Python module zarr: Debian's python3-zarr"):
        tarvex.write(BASE, output=tmp_path / "x.txt", formats=["zarr"])
    assert os.listdir(tmp_path) == []
