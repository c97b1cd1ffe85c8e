"""The scenario keys as the type stubs and help() give them, made from the key
table (_tarvex.scenario_keys), so that neither can leave a key out."""
from . import _tarvex

# A key's Python name where it differs from the file's: a list of tables.
PYTHON_NAMES = {"entry": "entries", "population": "populations"}

# The keys the run functions take as parameters of their own.
PARAMETERS = {"seed", "generator", "threads", "truth", "output", "formats"}

BY_KIND = {"count": "int", "number": "float", "flag": "bool", "text": "str",
           "table": "str | os.PathLike[str] | Mapping[str, Any]"}
# the scenario file's own keys, which have no option to tell their kind
FILE_KEYS = {"random_state": "int", "snp_mafs": "Sequence[float]", "entries": "Sequence[Mapping[str, Any]]",
             "populations": "Sequence[Mapping[str, Any]]"}

BEGIN = "# --- scenario keys: made by python/make_stubs.py from the key table; do not edit ---"
END = "# --- end of the scenario keys ---"


def keys():
    """(Python name, type, description) of every key, in the key table's order."""
    made = []
    for name, kind, description in _tarvex.scenario_keys():
        name = PYTHON_NAMES.get(name, name)
        made.append((name, FILE_KEYS.get(name) or BY_KIND.get(kind, "Any"), description))
    return made


def keys_block():
    """The stubs' TypedDict of the keys the run functions take as **keys."""
    lines = [BEGIN, "class ScenarioKeys(TypedDict, total=False):"]
    for name, annotation, _description in keys():
        if name not in PARAMETERS:
            lines.append(f"    {name}: {annotation}")
    lines.append(END)
    return "\n".join(lines) + "\n"
