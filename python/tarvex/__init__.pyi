import os
from typing import Any, Callable, Iterator, Mapping, Sequence, TypedDict, Unpack

import numpy as np
import numpy.typing as npt

from . import penetrance as penetrance

__version__: str

Scenario = str | os.PathLike[str] | Mapping[str, Any] | None
Progress = Callable[[int, int], object]
Chunks = tuple[int, int]   # (variants, samples) in a chunk of a VCF Zarr store's calls

class TarvexError(RuntimeError): ...
class ScenarioError(TarvexError): ...
class ScenarioValueError(ScenarioError, ValueError): ...
class ScenarioTypeError(ScenarioError, TypeError): ...
class UnknownKeyError(ScenarioError, KeyError): ...
class InputFileError(ScenarioError): ...
class EntryError(TarvexError): ...
class CheckError(TarvexError, ValueError): ...
class RunError(TarvexError): ...

class DataSet:
    genotypes: npt.NDArray[np.int8]
    status: npt.NDArray[np.int8] | None
    trait: npt.NDArray[np.float64] | None
    cases: int
    controls: int
    lines: list[str]
    @property
    def truth(self) -> dict[str, Any] | None: ...
    @property
    def snps(self) -> dict[str, np.ndarray]: ...
    @property
    def individuals(self) -> dict[str, np.ndarray]: ...
    @property
    def local_ancestry(self) -> dict[str, np.ndarray] | None: ...   # admixed populations' tracts on a panel
    def to_pandas(self, *, genotypes: bool = False) -> dict[str, Any]: ...   # pandas DataFrames by table
    def to_xarray(self) -> Any: ...   # an xarray.Dataset
    def to_zarr(self, path: str | os.PathLike[str], *, chunks: Chunks | None = None) -> str: ...

class Block:
    genotypes: npt.NDArray[np.int8]
    status: npt.NDArray[np.int8] | None
    trait: npt.NDArray[np.float64] | None
    rows: range
    snps: range

class Blocks:
    cases: int
    controls: int
    individual_count: int
    snp_count: int
    rows: int
    snps_per_block: int
    status: npt.NDArray[np.int8] | None
    trait: npt.NDArray[np.float64] | None
    truth: dict[str, Any] | None
    lines: list[str]
    @property
    def snps(self) -> dict[str, np.ndarray]: ...
    @property
    def individuals(self) -> dict[str, np.ndarray]: ...
    def __iter__(self) -> Iterator[Block]: ...
    def close(self) -> None: ...
    def to_zarr(self, path: str | os.PathLike[str], *, chunks: Chunks | None = None,
                progress: Progress | None = None) -> str: ...
    def __enter__(self) -> Blocks: ...
    def __exit__(self, *exc: object) -> None: ...

# --- scenario keys: made by python/make_stubs.py from the key table; do not edit ---
class ScenarioKeys(TypedDict, total=False):
    cases: int
    controls: int
    snps: int
    maf_low: float
    maf_high: float
    runs: int
    compression_level: int
    compressor: str
    shard: str
    quiet: bool
    log: str
    random_state: int
    snp_mafs: Sequence[float]
    panel: str | os.PathLike[str] | Mapping[str, Any]
    missing_rate: float
    error_rate: float
    missing_code: str
    shuffle: bool
    controls_from: str
    trait: str
    heritability: float
    mean: float
    sd: float
    individuals: int
    families: str
    children: int
    affected: int
    relatives: float
    entries: Sequence[Mapping[str, Any]]
    populations: Sequence[Mapping[str, Any]]
# --- end of the scenario keys ---

def simulate(scenario: Scenario = None, *, seed: int | None = None, generator: str | None = None,
             threads: int | None = None, truth: bool = True, progress: Progress | None = None,
             **keys: Unpack[ScenarioKeys]) -> DataSet: ...
def write(scenario: Scenario = None, *, output: str | os.PathLike[str], formats: Sequence[str] | None = None,
          truth: bool = True, seed: int | None = None, generator: str | None = None, threads: int | None = None,
          progress: Progress | None = None, zarr_chunks: Chunks | None = None,
          **keys: Unpack[ScenarioKeys]) -> list[str]: ...
def blocks(scenario: Scenario = None, *, rows: int | None = None, snps: int | None = None, seed: int | None = None,
           generator: str | None = None, threads: int | None = None, truth: bool = True,
           **keys: Unpack[ScenarioKeys]) -> Blocks: ...
class Phenotypes:
    replicates: list[str]
    fid: np.ndarray
    iid: np.ndarray
    values: np.ndarray
    truth: dict[str, Any]
    files: list[str]
    lines: list[str]
def phenotype(cohort: str | os.PathLike[str], scenario: Scenario = None, *, output: str | os.PathLike[str],
              seed: int | None = None, runs: int | None = None, cases: int | None = None, controls: int | None = None,
              **keys: Any) -> Phenotypes: ...
def report(data: DataSet | str | os.PathLike[str], *, truth: str | os.PathLike[str] | Mapping[str, Any] | None = None,
           html: str | os.PathLike[str] | None = None, threads: int = 0) -> dict[str, Any]: ...
