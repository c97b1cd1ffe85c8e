"""Tarvex from Python: simulated case-control SNP data sets as NumPy arrays.

The scenario keys, the engines and the penetrance arithmetic are those of the
``tarvex`` command line: a seed names the same data set here and there.

>>> import tarvex
>>> ds = tarvex.simulate({"cases": 100, "controls": 100, "snps": 50}, seed=7)
>>> ds.genotypes.shape, ds.genotypes.dtype
((200, 50), dtype('int8'))
"""
import contextlib
import functools
import json
import os
import tempfile

import numpy as np

from . import _arrays, _scenario, _stubs, _tarvex
from . import penetrance  # noqa: F401  (tarvex.penetrance.*)
from ._cohort import Phenotypes, phenotype  # noqa: F401  (a real cohort's phenotypes)

__all__ = ["simulate", "blocks", "write", "report", "phenotype", "Phenotypes", "DataSet", "Block", "Blocks", "penetrance",
           "TarvexError", "ScenarioError", "ScenarioValueError", "ScenarioTypeError", "UnknownKeyError",
           "InputFileError", "EntryError", "CheckError", "RunError"]
__version__ = _tarvex.version


def __dir__():
    """What the module offers, and not the modules it uses (np, os, json ...)."""
    return sorted(__all__ + ["__version__"])

# Each error of Tarvex's own is raised as the class of its kind, the kind the
# command line answers with its exit status (_tarvex.error_classes: kind -> class).
TarvexError = _tarvex.TarvexError
ScenarioError = _tarvex.ScenarioError
ScenarioValueError = _tarvex.ScenarioValueError
ScenarioTypeError = _tarvex.ScenarioTypeError
UnknownKeyError = _tarvex.UnknownKeyError
UnknownKeyError.__str__ = Exception.__str__   # the message as it is, not KeyError's quoted repr
InputFileError = _tarvex.InputFileError
EntryError = _tarvex.EntryError
CheckError = _tarvex.CheckError
RunError = _tarvex.RunError
for _error in (TarvexError, ScenarioError, ScenarioValueError, ScenarioTypeError, UnknownKeyError, InputFileError,
               EntryError, CheckError, RunError):
    _error.__module__ = "tarvex"
del _error
TarvexError.__doc__ = "Any failure of Tarvex's own (a RuntimeError)."
ScenarioError.__doc__ = ("A scenario or a keyword that cannot be used; the command line's message (exit status 2). "
                         "Raised as one of its kinds: ScenarioValueError, ScenarioTypeError, UnknownKeyError.")
ScenarioValueError.__doc__ = "A ScenarioError for a key's value (out of its range, not one of its names); a ValueError too."
ScenarioTypeError.__doc__ = "A ScenarioError for a key given a value of the wrong type; a TypeError too."
UnknownKeyError.__doc__ = "A ScenarioError for a key Tarvex does not know, with the nearest one it does; a KeyError too."
InputFileError.__doc__ = ("A ScenarioError for an input file (a data set, a truth file, a panel) that cannot be read "
                          "or does not hold what it should (exit status 2).")
EntryError.__doc__ = "An entry (disease model or LD pair) its command refused (exit status 3)."
CheckError.__doc__ = ("A penetrance table or model file that did not pass its check, with Check's message "
                      "(exit status 1); a ValueError too.")
RunError.__doc__ = "A run that was refused or failed: a file, the disk, memory (exit status 4)."


def _keys(seed, generator, threads, keys):
    over = dict(keys)
    over.update(seed=seed, generator=generator, threads=threads)
    return over


def _run(call, *args):
    try:
        return call(*args)
    except (ScenarioError, EntryError) as error:
        raise _scenario.relabel(error) from None


def _flag(value, name):
    """A yes-or-no argument: True or False (or 1 or 0), and nothing that only looks like one ('yes', 0.5)."""
    if isinstance(value, (bool, np.bool_)) or (isinstance(value, (int, np.integer)) and value in (0, 1)):
        return bool(value)
    raise TypeError(f"{name}: True or False, not {value!r}")


def _snp_table(count):
    positions = np.arange(1, count + 1, dtype=np.int64)
    return {
        "name": np.char.add("snp", positions.astype(str)),
        "chromosome": np.full(count, "1"),
        "position": positions,
        "minor": np.full(count, "A"),   # the allele counted by the genotypes
        "major": np.full(count, "G"),
    }


class _Rows:
    """Who is in each row, as the formats name them: cases first, then
    controls; shuffled (order: the individual, cases first, in each row) or
    a quantitative trait's, every row ind<r>."""

    def __init__(self, cases, controls, tables):
        self.cases, self.controls = cases, controls
        self.order = tables["order"]
        self.trait = tables["trait"]
        self.panel_snps = tables["snps"]
        self.vcf = tables["vcf"]   # the VCF's header and contigs
        self.populations = tables.get("populations")
        self.pedigree = tables.get("pedigree")
        if self.pedigree is not None:
            self.status = self.pedigree["status"]
        elif self.trait is not None:
            self.status = None
        elif self.order is not None:
            self.status = (self.order < cases).astype(np.int8)
        else:
            self.status = _status(cases, controls)

    def individuals(self):
        n = self.cases + self.controls
        if self.pedigree is not None:   # families: a member's family, father and mother ("0": a founder), sex
            p = self.pedigree
            table = {"name": np.array(p["name"]), "status": p["status"], "family": np.array(p["family"]),
                     "father": np.array(p["father"]), "mother": np.array(p["mother"]), "sex": p["sex"]}
        elif self.order is not None or self.trait is not None:
            names = np.char.add("ind", np.arange(1, n + 1).astype(str))
            table = {"name": names, "trait": self.trait} if self.trait is not None else {"name": names, "status": self.status}
        else:
            names = np.concatenate([np.char.add("case", np.arange(1, self.cases + 1).astype(str)),
                                    np.char.add("control", np.arange(1, self.controls + 1).astype(str))])
            table = {"name": names, "status": self.status}
        if self.populations is not None:   # each row's population, and its ancestry from each population
            population_names = np.array(self.populations["names"])
            table["population"] = population_names[self.populations["population"]]
            ancestry = self.populations["ancestry"]
            table["ancestry"] = {name: ancestry[:, k].copy() for k, name in enumerate(self.populations["names"])}
        return table

    def local_ancestry(self):
        tracts = self.populations.get("tracts") if self.populations is not None else None
        if tracts is None:
            return None
        names = np.array(self.populations["names"])
        return {"row": tracts["row"], "haplotype": tracts["haplotype"].astype(np.int8),
                "first_snp": tracts["first_snp"], "population": names[tracts["population"]]}

    def snps(self, count):
        if self.panel_snps is None:
            return _snp_table(count)
        table = self.panel_snps
        return {"name": np.array(table["name"]), "chromosome": np.array(table["chromosome"]),
                "position": table["position"], "minor": np.array(table["minor"]), "major": np.array(table["major"])}


def _flat(table):
    """A table's columns, a dict of columns (ancestry by population) as columns ancestry_A, ancestry_B ..."""
    columns = {}
    for key, value in table.items():
        if isinstance(value, dict):
            columns.update({f"{key}_{name}": column for name, column in value.items()})
        else:
            columns[key] = value
    return columns


def _status(cases, controls):
    status = np.zeros(cases + controls, dtype=np.int8)
    status[:cases] = 1
    return status


def _truth_dict(text):
    """A truth file's text as a dict, its format_version checked as the truth file's reader checks it."""
    truth = json.loads(text)
    refusal = _tarvex.truth_format_refusal(truth.get("format_version"))
    if refusal:
        raise ScenarioValueError(f"truth file: format_version: {refusal}")
    return truth


class DataSet:
    """A simulated data set.

    genotypes: int8 array, individuals x SNPs, the number of minor alleles
        (0, 1, 2; -1 for a missing call); cases first, then controls, or in
        the run's random order with shuffle = true.
    status: int8 array by row, 1 for a case and 0 for a control; None for a
        quantitative trait.
    trait: float64 array by row of a quantitative trait, or None for a
        case-control set.
    snps: dict of arrays, one value per SNP: name, chromosome, position, minor
        (the counted allele) and major; a reference panel's own (its IDs,
        chromosomes, positions and alleles), as the .bim holds them.
    individuals: dict of arrays: name ("case1", ..., "control1", ...; "ind1",
        ... when shuffled or quantitative) and status (or trait); with
        populations also population (each row's population's name) and
        ancestry (a dict: each population's name to each row's global
        ancestry proportion from it, 1 or 0 for an unadmixed individual);
        for families ("fam1.father", "fam1.mother", "fam1.child1", ...) also
        family, father and mother ("0" for a founder) and sex (1 male, 2
        female), status 1 affected, 0 unaffected, -1 unknown (a parent).
    local_ancestry: with admixed populations on a reference panel, their
        ancestry tracts (the .msp.tsv's), a dict of arrays with a value per
        tract: row (0-based, into genotypes), haplotype (0 or 1), first_snp
        (0-based: the tract runs to the next tract's first SNP of that
        haplotype, or its chromosome's end) and population (its source's
        name); each row's tracts in order. None otherwise.
    truth: the truth file (PREFIX.truth.json) as a dict, or None without one.
    lines: the navigation lines the run listed.
    """

    def __init__(self, genotypes, cases, controls, lines, truth_text, tables):
        self.genotypes = genotypes
        self.cases = cases
        self.controls = controls
        self._rows = _Rows(cases, controls, tables)
        self.status = self._rows.status
        self.trait = self._rows.trait
        self.lines = lines
        self._truth_text = truth_text

    @functools.cached_property
    def truth(self):
        # read when first asked for: a truth of many SNPs takes longer to parse than the data set to make
        return _truth_dict(self._truth_text) if self._truth_text else None

    @functools.cached_property
    def snps(self):
        return self._rows.snps(self.genotypes.shape[1])

    @functools.cached_property
    def individuals(self):
        return self._rows.individuals()

    @functools.cached_property
    def local_ancestry(self):
        return self._rows.local_ancestry()

    def to_pandas(self, *, genotypes=False):
        """The data set's tables as pandas DataFrames, in a dict: "snps" (a row
        a SNP, indexed by its name) and "individuals" (a row an individual,
        indexed by its name), and with genotypes=True "genotypes" (individuals
        x SNPs, the int8 minor-allele counts, -1 missing, indexed by both
        names; the array itself, not a copy). Needs pandas (Debian's
        python3-pandas)."""
        pd = _arrays.need("pandas", "python3-pandas", "DataSet.to_pandas")
        snps = pd.DataFrame(self.snps).set_index("name")
        individuals = pd.DataFrame(_flat(self.individuals)).set_index("name")
        tables = {"snps": snps, "individuals": individuals}
        if _flag(genotypes, "genotypes"):
            tables["genotypes"] = pd.DataFrame(self.genotypes, index=individuals.index, columns=snps.index, copy=False)
        return tables

    def to_xarray(self):
        """The data set as an xarray.Dataset in sgkit's names, as its VCF holds it.

        call_genotype (int8, variants x samples x ploidy: 0 REF, the major
        allele; 1 ALT, the minor one; -1 missing), call_genotype_mask,
        call_genotype_phased (all False), variant_contig (into contig_id),
        variant_position, variant_id, variant_allele (REF, ALT),
        variant_quality and variant_filter (QUAL and FILTER, ".": missing and
        none), contig_id, contig_length, filter_id, sample_id, and
        sample_status (int8, 1 case, 0 control) or sample_trait (float64).
        Needs xarray (Debian's python3-xarray).
        """
        return _arrays.to_xarray(self)

    def to_zarr(self, path, *, chunks=None):
        """Writes the data set as a VCF Zarr store (version 0.2) at `path`, the
        arrays of to_xarray(); chunks: (variants, samples) in a chunk of the
        calls, (1000, 10000) by default. Needs zarr (Debian's python3-zarr).
        Returns the store's path."""
        chunks = _arrays.chunks_of(chunks)
        return _arrays.write_store(path, self, self.genotypes.shape, _arrays.memory_pieces(self.genotypes, chunks),
                                   chunks, "DataSet.to_zarr()")

    def __repr__(self):
        n, s = self.genotypes.shape
        if self.trait is not None:
            return f"<tarvex.DataSet {n} individuals (quantitative trait) x {s} SNPs>"
        return f"<tarvex.DataSet {self.cases} cases + {self.controls} controls x {s} SNPs>"


def simulate(scenario=None, *, seed=None, generator=None, threads=None, truth=True, progress=None, **keys):
    """Simulates one data set into memory, as ``tarvex simulate`` would make it.

    scenario: a path to a scenario file (TOML), a dict of its keys (entries as
        a list of dicts under "entries"), or None for the dialog's defaults.
    seed, generator ("exact", the default, or "philox"), threads (0: every
        core) and any other scenario key given as a keyword override the
        scenario's, as the command line's options do.
    truth: also make the truth file's dict (DataSet.truth).
    progress: called now and then as progress(done, total) with genotype
        codes made; an exception it raises stops the run.

    The engine fills the array in place on every thread, without the
    interpreter's lock; Ctrl+C stops it with KeyboardInterrupt and leaves
    nothing on disk. Raises ScenarioError, EntryError or RunError with the
    command line's messages.
    """
    loaded = _scenario.load(scenario, _keys(seed, generator, threads, keys), in_memory=True)
    made = _run(_tarvex.simulate, loaded, _flag(truth, "truth"), progress)
    return DataSet(made["genotypes"], made["cases"], made["controls"], made["lines"], made["truth"] or None,
                   made["tables"])


def write(scenario=None, *, output, formats=None, truth=True, seed=None, generator=None, threads=None, progress=None,
          zarr_chunks=None, **keys):
    """Writes the data set's files, byte for byte those ``tarvex simulate`` writes.

    output: the result file's name; formats: a list of format names (text,
    plink, ped, vcf, vcf.gz, bcf, bcf-u, gametes, pgen, bgen; default text), and "zarr"
    for a VCF Zarr store PREFIX.vcz (see DataSet.to_zarr; zarr_chunks:
    its (variants, samples) in a chunk), written block by block; truth: write
    PREFIX.truth.json beside them. Other arguments as simulate(). All files
    take their places together once complete; a failure or Ctrl+C leaves none.
    Returns the paths of the files written.
    """
    over = _keys(seed, generator, threads, keys)
    output = os.fspath(output)
    with_truth = _flag(truth, "truth")
    names = formats.split(",") if isinstance(formats, str) and "zarr" in formats else formats
    if names is not None and not isinstance(names, str) and "zarr" in names:
        others = [name for name in names if name != "zarr"]
        return _write_with_store(scenario, over, output, others, with_truth, _arrays.chunks_of(zarr_chunks), progress)
    if zarr_chunks is not None:
        raise ValueError("zarr_chunks: for formats with \"zarr\" only")
    over.update(output=output, formats=formats, truth=None if with_truth else False)
    loaded = _scenario.load(scenario, over)
    return _run(_tarvex.write, loaded, progress)["files"]


def _write_with_store(scenario, over, output, others, with_truth, chunks, progress):
    """write() with a VCF Zarr store: the store is made from the run's blocks,
    then the other formats' files (and the truth) by the run of the command
    line's; the store takes its place once they have theirs."""
    what = "tarvex.write(formats=[\"zarr\"])"
    _arrays.need("zarr", "python3-zarr", what)
    store = _arrays.store_path(output)
    files_run = None
    if others:
        files_run = _scenario.load(scenario, dict(over, output=output, formats=others,
                                                  truth=None if with_truth else False))
        if any(os.path.abspath(t) == os.path.abspath(store) for t in _tarvex.targets(files_run)):
            raise ScenarioValueError(f"formats: the VCF Zarr store {store} would be one of the other formats' files; "
                                "name the output otherwise")
    _arrays.check_target(store)
    loaded = _scenario.load(scenario, dict(over, output=output), in_memory=True)
    own_truth = with_truth and files_run is None
    try:
        run = _run(_tarvex.BlockRun, loaded, own_truth)
    except ScenarioError as error:
        raise type(error)(str(error).replace("tarvex.blocks", "tarvex.write with zarr")) from None
    _run(run.raise_failure)
    parts = Blocks(run, *_arrays.block_shape(run.cases + run.controls, chunks), own_truth)
    written = []

    def then():
        if files_run is not None:
            written.extend(_run(_tarvex.write, files_run, progress)["files"])
        elif own_truth:
            written.extend(_write_truth_files(output, parts))

    pieces = ((b.rows, b.snps, b.genotypes) for b in parts)
    try:
        # threads given as a keyword bound the store's workers too (the scenario's own, the engine's only)
        _arrays.write_store(store, parts, (parts.individual_count, parts.snp_count), pieces, chunks, what, progress,
                            then, workers=over.get("threads") or None)
    except BaseException:
        with contextlib.suppress(TarvexError):
            parts.close()   # the engine's run ends now, not when the error is let go of
        raise
    prefix = os.path.splitext(output)[0]
    beside = [f for f in written if f in (prefix + ".truth.json", prefix + ".samples.tsv")]
    return [f for f in written if f not in beside] + [store] + beside


def _write_truth_files(output, parts):
    """The truth file (and the samples file) of a run that wrote a store alone, beside it."""
    prefix = os.path.splitext(output)[0]
    text, samples = parts._truth_files
    files = []
    for path, content in ((prefix + ".truth.json", text), (prefix + ".samples.tsv", samples)):
        if content:
            partial = path + ".partial"
            try:
                with open(partial, "w", encoding="utf-8", newline="") as f:
                    f.write(content)
                os.replace(partial, path)
            except BaseException:
                with contextlib.suppress(OSError):
                    os.remove(partial)
                raise
            files.append(path)
    return files


class Block:
    """Part of a data set: the genotypes (int8, rows x SNPs) and status (or
    trait, for a quantitative trait; the other None) of rows `rows` (a range,
    0-based, as DataSet's) at SNPs `snps` (a range, 0-based: SNP j + 1)."""

    __slots__ = ("genotypes", "status", "trait", "rows", "snps")

    def __init__(self, genotypes, status, trait, rows, snps):
        self.genotypes, self.status, self.trait, self.rows, self.snps = genotypes, status, trait, rows, snps

    def __repr__(self):
        return f"<tarvex.Block rows {self.rows.start}:{self.rows.stop} snps {self.snps.start}:{self.snps.stop}>"


class Blocks:
    """The blocks of a data set too large for memory, made as they are asked
    for: rows x snps at a time, SNPs within rows. Iterate it once; after the
    last block (or close()) `truth` holds the truth file's dict."""

    def __init__(self, run, rows, snps, with_truth):
        self._run = run
        self.cases, self.controls, self.snp_count = run.cases, run.controls, run.snps
        self.individual_count = self.cases + self.controls
        self.rows = rows or max(self.individual_count, 1)
        self.snps_per_block = snps or max(1, (1 << 26) // max(self.individual_count, 1))
        self._with_truth = with_truth
        self.truth = None
        self._truth_files = ("", "")   # the truth file's text and the samples file's, once closed
        self.lines = run.lines()
        self._rows = _Rows(self.cases, self.controls, run.tables())
        self.status = self._rows.status
        self.trait = self._rows.trait

    @functools.cached_property
    def snps(self):
        return self._rows.snps(self.snp_count)

    @functools.cached_property
    def individuals(self):
        return self._rows.individuals()

    def __iter__(self):
        status, trait = self.status, self.trait
        n, s = self.individual_count, self.snp_count
        try:
            for first in range(0, n, self.rows):
                last = min(first + self.rows, n)
                for snp in range(0, s, self.snps_per_block):
                    end = min(snp + self.snps_per_block, s)
                    codes = self._run.fill(first, last - first, snp, end - snp)
                    yield Block(codes, None if status is None else status[first:last],
                                None if trait is None else trait[first:last], range(first, last), range(snp, end))
        finally:
            self.close()

    def close(self):
        if self._run is None:
            return
        run, self._run = self._run, None
        text = run.truth()
        self.lines = run.lines()
        self.truth = _truth_dict(text) if text else None
        self._truth_files = (text, run.samples())

    def to_zarr(self, path, *, chunks=None, progress=None):
        """Writes the blocks, as they are made, as a VCF Zarr store at `path`
        (as DataSet.to_zarr does): memory is a block at a time. Blocks of whole
        chunks are written straight; others are merged into the chunks they
        share. progress(done, total) is called after each block. Returns the
        store's path."""
        chunks = _arrays.chunks_of(chunks)
        pieces = ((b.rows, b.snps, b.genotypes) for b in self)
        return _arrays.write_store(path, self, (self.individual_count, self.snp_count), pieces, chunks,
                                   "Blocks.to_zarr()", progress)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def blocks(scenario=None, *, rows=None, snps=None, seed=None, generator=None, threads=None, truth=True, **keys):
    """The data set simulate() would make, block by block: an iterable of
    Block, each rows x snps (default: every individual, and as many SNPs as
    make 64 MiB). Memory is one block at a time. Arguments as simulate()."""
    for name, value in (("rows", rows), ("snps", snps)):
        if value is not None and (not isinstance(value, (int, np.integer)) or value < 1):
            raise ValueError(f"{name}: a whole number of 1 or more")
    loaded = _scenario.load(scenario, _keys(seed, generator, threads, keys), in_memory=True)
    run = _run(_tarvex.BlockRun, loaded, _flag(truth, "truth"))
    _run(run.raise_failure)
    return Blocks(run, rows, snps, truth)


def report(data, *, truth=None, html=None, threads=0):
    """The report's figures as a dict, as ``tarvex report --json`` writes them.

    data: a DataSet, or the path of a data set (a text file, a PLINK
    prefix, a .vcf/.vcf.gz/.bcf with its PREFIX.pheno). truth: a truth file's
    path or dict; a DataSet's own by default. html: also write the HTML page
    there.
    """
    with tempfile.TemporaryDirectory(prefix="tarvex-report.") as folder:
        truth_path = None
        own = truth is None and isinstance(data, DataSet)
        if truth is None and isinstance(data, DataSet) and data._truth_text:
            truth = data._truth_text
        if isinstance(truth, dict):
            truth = json.dumps(truth)
        if isinstance(truth, str) and truth.lstrip().startswith("{"):
            truth_path = os.path.join(folder, "data.truth.json")
            with open(truth_path, "w") as f:
                f.write(truth)
        elif truth is not None:
            truth_path = os.fspath(truth)
        html = os.fspath(html) if html is not None else None
        if isinstance(data, DataSet) and data.status is None:
            raise ValueError("report: the data set has a quantitative trait; the report checks case-control data sets only")
        try:
            if isinstance(data, DataSet):
                text = _tarvex.report(None, data.genotypes, data.status, truth_path, html, threads)
            else:
                text = _tarvex.report(os.fspath(data), None, None, truth_path, html, threads)
        except ScenarioError as error:   # a truth given as text is named so, not by the file of ours it went to
            if truth_path and truth_path.startswith(folder):
                raise type(error)(str(error).replace(truth_path, "truth (a dict)")) from None
            raise
        figures = json.loads(text)
    if truth_path and truth_path.startswith(folder):   # not a file of the caller's
        figures["truth"] = "(the data set's truth)" if own else "(dict)"
    return figures


def _keys_section():
    """The scenario keys, as help() shows them under simulate, write and blocks."""
    import textwrap
    lines = ["", "Scenario keys (in the scenario, or as keywords; the key table's own words):", ""]
    for name, _annotation, description in _stubs.keys():
        lines.append(f"    {name}")
        lines.extend(textwrap.wrap(description, 72, initial_indent="        ", subsequent_indent="        "))
    return "\n".join(lines) + "\n"


for _call in (simulate, write, blocks):
    _call.__doc__ = (_call.__doc__ or "").rstrip() + "\n" + _keys_section()
del _call

