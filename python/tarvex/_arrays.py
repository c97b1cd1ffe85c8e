"""A data set in the layout of Python's genetics stack: an xarray.Dataset with
sgkit's names, and VCF Zarr (version 0.2) on disk. Both say what the VCF that
Tarvex writes says: its contigs, IDs and positions, the major allele as REF and
the minor one (the allele the genotypes count) as ALT, unphased calls, "./."
for a missing one.

xarray, zarr and numcodecs are imported only when asked for: the module works
without them."""
import collections
import concurrent.futures
import importlib
import os
import shutil
import tempfile

import numpy as np

from . import _tarvex

VCF_ZARR_VERSION = "0.2"
# variants x samples in a chunk of the calls: the sizes sgkit's vcf2zarr takes by default
CHUNKS = (1000, 10000)
# about as many calls as a piece of a block-wise write holds: each takes some
# 6 bytes on its way (its code, two alleles, two mask values, the phase flag)
PIECE_CALLS = 1 << 24

# the workers that convert and compress the calls, at the most
WORKERS = 8

CALLS = ("variants", "samples", "ploidy")

# VCF's missing value of a float (QUAL "."), as BCF and VCF Zarr write it
_MISSING_FLOAT = np.array(0x7F800001, dtype=np.uint32).view(np.float32)


def need(module, package, what):
    """The module, or an ImportError that names the Debian package that has it."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise ImportError(f"{what} needs the Python module {module}: Debian's {package} "
                          f"(apt install {package})", name=module) from None


def call_genotype(counts):
    """Minor-allele counts (individuals x SNPs, -1 missing) as VCF Zarr's
    call_genotype: SNPs x individuals x 2 alleles (0 REF, 1 ALT, -1 missing),
    as the VCF's GT has them: ./. for -1, 0/0, 0/1, 1/1. Two vector operations
    (a table look-up by each count is some six times slower)."""
    by_snp = counts.T
    genotype = np.empty(by_snp.shape + (2,), dtype=np.int8)
    np.right_shift(by_snp, 1, out=genotype[..., 0])   # 2 -> 1; 1, 0 -> 0; -1 -> -1 (the shift keeps the sign)
    np.minimum(by_snp, 1, out=genotype[..., 1])       # 2, 1 -> 1; 0 -> 0; -1 -> -1
    return genotype


def chunks_of(chunks):
    """(variants, samples) in a chunk of the calls: CHUNKS unless given."""
    if chunks is None:
        return CHUNKS
    try:
        variants, samples = chunks
    except (TypeError, ValueError):
        raise ValueError(f"chunks: (variants, samples), two whole numbers of 1 or more, not {chunks!r}") from None
    for value in (variants, samples):
        if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < 1:
            raise ValueError(f"chunks: (variants, samples), two whole numbers of 1 or more, not {chunks!r}")
    return int(variants), int(samples)


def _texts(values):
    """Texts as an object array of str: what VCF Zarr's vlen-utf8 arrays hold."""
    out = np.empty(len(values), dtype=object)
    out[:] = [str(v) for v in values]
    return out


def _variant_arrays(snps, vcf):
    """The VCF's fixed fields by SNP, and its contigs and filters: (dimensions, values) by name."""
    count = len(snps["position"])
    contigs = _texts(vcf["contigs"])
    # each SNP's contig as its place in contig_id, looked up once for each distinct name
    names, inverse = np.unique(np.asarray(snps["chromosome"]), return_inverse=True)
    place = {name: i for i, name in enumerate(contigs)}
    alleles = np.empty((count, 2), dtype=object)
    alleles[:, 0] = _texts(snps["major"])
    alleles[:, 1] = _texts(snps["minor"])
    return {
        "contig_id": (("contigs",), contigs),
        "contig_length": (("contigs",), np.asarray(vcf["contig_lengths"], dtype=np.int64)),
        "filter_id": (("filters",), _texts(["PASS"])),
        "variant_contig": (("variants",), np.array([place[str(name)] for name in names], dtype=np.int32)[inverse]),
        "variant_position": (("variants",), np.asarray(snps["position"], dtype=np.int32)),
        "variant_id": (("variants",), _texts(snps["name"])),
        "variant_allele": (("variants", "alleles"), alleles),
        "variant_quality": (("variants",), np.full(count, _MISSING_FLOAT, dtype=np.float32)),
        "variant_filter": (("variants", "filters"), np.zeros((count, 1), dtype=bool)),
    }


def _sample_arrays(source):
    """The individuals' names and their status (or trait), as the VCF's columns and its .pheno have them."""
    arrays = {"sample_id": (("samples",), _texts(source.individuals["name"]))}
    if source.trait is not None:
        arrays["sample_trait"] = (("samples",), np.asarray(source.trait, dtype=np.float64))
    else:
        arrays["sample_status"] = (("samples",), np.asarray(source.status, dtype=np.int8))
    return arrays


def fixed_arrays(source):
    """Every array but the calls, by name: (dimensions, values); and the
    store's attributes. `source` is a DataSet or a Blocks."""
    vcf = source._rows.vcf
    samples = _sample_arrays(source)
    arrays = {**samples, **_variant_arrays(source.snps, vcf)}
    header = vcf["meta"] + "".join("\t" + name for name in samples["sample_id"][1]) + "\n"
    attrs = {"vcf_zarr_version": VCF_ZARR_VERSION, "vcf_header": header, "source": f"tarvex-{_tarvex.version}"}
    return arrays, attrs


def call_arrays(counts):
    """The calls of a block (individuals x SNPs of minor-allele counts), by name."""
    genotype = call_genotype(counts)
    return {
        "call_genotype": genotype,
        "call_genotype_mask": genotype < 0,
        "call_genotype_phased": np.zeros(genotype.shape[:2], dtype=bool),
    }


_CALL_TYPES = {"call_genotype": (CALLS, np.int8), "call_genotype_mask": (CALLS, bool),
               "call_genotype_phased": (CALLS[:2], bool)}


def to_xarray(dataset):
    xr = need("xarray", "python3-xarray", "DataSet.to_xarray()")
    arrays, attrs = fixed_arrays(dataset)
    calls = call_arrays(dataset.genotypes)
    arrays.update({name: (_CALL_TYPES[name][0], values) for name, values in calls.items()})
    return xr.Dataset(arrays, attrs=attrs)


def memory_pieces(genotypes, chunks):
    """An in-memory matrix in pieces of whole variant chunks: (rows, snps, counts)."""
    n, s = genotypes.shape
    step = chunks[0] * max(1, PIECE_CALLS // max(1, n * chunks[0]))
    for first in range(0, s, step):
        last = min(first + step, s)
        yield range(0, n), range(first, last), genotypes[:, first:last]


def block_shape(individuals, chunks):
    """Rows and SNPs of the blocks a store is written from: whole chunks, about
    PIECE_CALLS calls."""
    variants, samples = chunks
    rows = max(1, min(individuals, samples))
    return rows, variants * max(1, PIECE_CALLS // (rows * variants))


def check_target(path):
    """Raises RunError where no store can be written at `path`."""
    _StoreFolder(path).check()


class _StoreFolder:
    """The store's folder, written under a name of its own beside `path` and
    put in its place once complete: a failure or Ctrl+C leaves nothing. A
    store already there is replaced; any other file or folder is left alone."""

    def __init__(self, path):
        self.path = os.path.abspath(os.fspath(path))
        self.temporary = None

    def check(self):
        if os.path.lexists(self.path) and not is_store(self.path):
            raise _tarvex.RunError(f"Cannot write the VCF Zarr store {self.path}: a file or a folder that is not "
                                   "a Zarr store is there; it is left as it is.")
        folder = os.path.dirname(self.path)
        if not os.path.isdir(folder):
            raise _tarvex.RunError(f"Cannot write the VCF Zarr store {self.path}: the folder {folder} is not there.")

    def __enter__(self):
        self.check()
        self.temporary = tempfile.mkdtemp(prefix=os.path.basename(self.path) + ".partial-",
                                          dir=os.path.dirname(self.path))
        os.chmod(self.temporary, 0o777 & ~_umask())   # a folder as any other, not mkdtemp's private one
        return self.temporary

    def __exit__(self, kind, error, trace):
        if kind is not None:
            self.discard()

    def discard(self):
        if self.temporary:
            shutil.rmtree(self.temporary, ignore_errors=True)
            self.temporary = None

    def place(self):
        """Puts the complete store in its place (the one there before removed)."""
        old = None
        if os.path.lexists(self.path):
            old = tempfile.mkdtemp(prefix=os.path.basename(self.path) + ".old-", dir=os.path.dirname(self.path))
            os.rename(self.path, os.path.join(old, "store"))
        os.rename(self.temporary, self.path)
        self.temporary = None
        if old:
            shutil.rmtree(old, ignore_errors=True)


def _umask():
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def is_store(path):
    return os.path.isdir(path) and os.path.isfile(os.path.join(path, ".zgroup"))


class StoreWriter:
    """A VCF Zarr store written piece by piece: the arrays beside the calls at
    once, then the calls of each piece (rows x SNPs) where they lie, a band
    of whole variant chunks to a worker. Distinct chunks are distinct files,
    so the bands go to disk side by side, two more under way than there are
    workers at the most; a piece that ends inside a chunk is merged into it
    with nothing else under way."""

    def __init__(self, folder, source, shape, chunks, what, workers=None):
        self._zarr = need("zarr", "python3-zarr", what)
        self._codecs = need("numcodecs", "python3-numcodecs", what)
        self._shape, self._chunks = shape, chunks
        self._store = self._zarr.DirectoryStore(folder)
        self._root = self._zarr.group(store=self._store)
        arrays, attrs = fixed_arrays(source)
        self._root.attrs.put(attrs)
        self._sizes = {"variants": shape[1], "samples": shape[0], "ploidy": 2}
        # zstd, as sgkit's vcf2zarr has it; the calls bit-shuffled (most of their bits are the same)
        # and at level 3, not 7: 2.4 times as fast for 2 % more bytes, measured on 4000 x 1000 calls
        blosc = self._codecs.Blosc
        for name, (dims, values) in arrays.items():
            self._sizes.update(zip(dims, values.shape))
            array = self._create(name, dims, values.dtype, blosc(cname="zstd", clevel=7, shuffle=blosc.SHUFFLE))
            if values.size:
                array[...] = values
        bits = blosc(cname="zstd", clevel=3, shuffle=blosc.BITSHUFFLE)
        self._calls = {name: self._create(name, dims, dtype, bits) for name, (dims, dtype) in _CALL_TYPES.items()}
        workers = workers or min(WORKERS, len(os.sched_getaffinity(0)))
        self._pool = concurrent.futures.ThreadPoolExecutor(workers)
        self._most = workers + 2   # a band for each worker, and two waiting
        self._under_way = collections.deque()   # the bands' futures, oldest first

    def _create(self, name, dims, dtype, compressor):
        """An empty array of these dimensions, chunked by variants and samples (whole along the others)."""
        shape = tuple(self._sizes[d] for d in dims)
        chunk_of = {"variants": self._chunks[0], "samples": self._chunks[1]}
        array = self._root.create_dataset(
            name, shape=shape, chunks=tuple(max(1, chunk_of.get(d, size)) for d, size in zip(dims, shape)),
            dtype=dtype, compressor=compressor, fill_value=None,
            object_codec=self._codecs.VLenUTF8() if dtype == object else None)
        array.attrs["_ARRAY_DIMENSIONS"] = list(dims)
        return array

    def _band(self, rows, first, last, counts):
        for name, values in call_arrays(counts).items():
            self._calls[name][first:last, rows.start:rows.stop] = values

    def _whole(self, rows, snps):
        (n, s), (variants, samples) = self._shape, self._chunks
        return (rows.start % samples == 0 and (rows.stop % samples == 0 or rows.stop == n)
                and snps.start % variants == 0 and (snps.stop % variants == 0 or snps.stop == s))

    def _wait(self, most=0):
        """Waits till no more than `most` bands are under way (raising the first failure)."""
        while len(self._under_way) > most:
            self._under_way.popleft().result()

    def add(self, rows, snps, counts):
        if counts.size == 0:
            return
        whole = self._whole(rows, snps)
        if not whole:
            self._wait()
        variants = self._chunks[0]
        first = snps.start
        while first < snps.stop:
            last = min(snps.stop, (first // variants + 1) * variants)
            self._wait(self._most - 1)
            band = counts[:, first - snps.start:last - snps.start]
            self._under_way.append(self._pool.submit(self._band, rows, first, last, band))
            first = last
        if not whole:
            self._wait()

    def finish(self):
        self._wait()
        # one file of all the metadata, which xarray.open_zarr reads first
        self._zarr.consolidate_metadata(self._store)

    def close(self):
        """Stops the writes under way (none is begun after it) and waits for those begun."""
        self._pool.shutdown(wait=True, cancel_futures=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def write_store(path, source, shape, pieces, chunks, what, progress=None, then=None, workers=None):
    """Writes the store of `source` (a DataSet or a Blocks) at `path` from
    `pieces`, an iterable of (rows, snps, counts); calls `then()` once it is
    complete, before it takes its place; returns its path."""
    folder = _StoreFolder(path)
    with folder as temporary:
        with StoreWriter(temporary, source, shape, chunks, what, workers) as writer:
            done, total = 0, shape[0] * shape[1]
            for rows, snps, counts in pieces:
                writer.add(rows, snps, counts)
                done += counts.size
                if progress is not None:
                    progress(done, total)
            writer.finish()
        if then is not None:
            then()
        folder.place()
    return os.fspath(path)


def store_path(output):
    """The store beside an output name: PREFIX.vcz, as the formats name their
    files (PREFIX is the name without its extension)."""
    return os.path.splitext(os.fspath(output))[0] + ".vcz"
