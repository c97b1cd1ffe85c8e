"""Each kind of error is raised as the class its documentation gives, the
class of the command line's exit status for the same failure."""
import re

import pytest

import tarvex
from conftest import SCENARIOS, run_cli, toml_of

# The kinds the module knows, and the class each is raised as (docstrings: exit status 2, 3, 1, 4).
DOCUMENTED = {
    "usage": tarvex.ScenarioError,
    "input file": tarvex.InputFileError,
    "entry": tarvex.EntryError,
    "check failed": tarvex.CheckError,
    "output": tarvex.RunError,
    "run": tarvex.RunError,
    "memory": tarvex.RunError,
    "internal": tarvex.RunError,
}


def test_every_kind_is_raised_as_its_documented_class():
    assert tarvex._tarvex.error_classes == DOCUMENTED
    # what users catch keeps catching what it did
    assert issubclass(tarvex.TarvexError, RuntimeError)
    for error in set(DOCUMENTED.values()):
        assert issubclass(error, tarvex.TarvexError), error
        assert error.__module__ == "tarvex"
    assert issubclass(tarvex.InputFileError, tarvex.ScenarioError)
    assert issubclass(tarvex.CheckError, ValueError)


@pytest.fixture(scope="module")
def data_set(tmp_path_factory):
    folder = tmp_path_factory.mktemp("errors")
    (folder / "s.toml").write_text(toml_of(SCENARIOS["background only"]))
    run_cli("simulate", "s.toml", "-o", "d.txt", "--quiet", cwd=folder)
    return folder


# The same failure from Python and from the command line: Python's class, the command's status.
FAILURES = [
    ("a data set that is not one", tarvex.InputFileError, 2,
     lambda d: tarvex.report(d / "bad.txt"), ["report", "bad.txt", "-o", "r.html"]),
    ("a truth file that is not JSON", tarvex.InputFileError, 2,
     lambda d: tarvex.report(d / "d.txt", truth=d / "bad.txt"), ["report", "d.txt", "--truth", "bad.txt", "-o", "r.html"]),
    ("a report into no folder", tarvex.RunError, 4,
     lambda d: tarvex.report(d / "d.txt", html=d / "no" / "r.html"), ["report", "d.txt", "-o", "no/r.html"]),
    ("a model file without its MAFs", tarvex.CheckError, 1,
     lambda d: tarvex.penetrance.import_model(d / "bad.model"), ["penetrance", "import", "bad.model", "-o", "p.txt"]),
    ("a penetrance file of a wrong order", tarvex.CheckError, 1,
     lambda d: tarvex.penetrance.read(d / "pen.txt", k=3), ["check-penetrance", "pen.txt", "--k", "3"]),
]


@pytest.mark.parametrize("name, error, status, call, command", FAILURES, ids=[f[0] for f in FAILURES])
def test_a_failure_has_the_class_of_its_exit_status(data_set, name, error, status, call, command):
    (data_set / "bad.txt").write_text("1\t2\t3\t1\r\n3\t4\t1\t2\r\n")
    (data_set / "bad.model").write_text("Attribute names:\tP0\nTable:\n\n0.1, 0.2\n")
    (data_set / "pen.txt").write_text("".join(f"{0.1 * i}\n" for i in range(9)))
    run_cli(*command, cwd=data_set, expect=status)
    with pytest.raises(error) as raised:
        call(data_set)
    assert type(raised.value) is error
    assert not (data_set / "r.html").exists() and not (data_set / "no").exists()


# What Python is given wrong is refused in its own words: no error of the
# binding's, no file of ours named, no name cut at a NUL byte.
@pytest.mark.parametrize("call, error, message", [
    (lambda tmp: tarvex.write({"snps": 3}, output=tmp / "x.txt\x00.y"), tarvex.ScenarioError, "output holds a NUL byte"),
    (lambda tmp: tarvex.simulate({"snps": 3}, truth="yes"), TypeError, "truth: True or False, not 'yes'"),
    (lambda tmp: tarvex.blocks({"snps": 3}, truth=0.5), TypeError, "truth: True or False, not 0.5"),
    (lambda tmp: tarvex.report(tarvex.simulate({"cases": 20, "controls": 20, "snps": 5}), truth={"tool": "Tarvex"}),
     tarvex.InputFileError, "report: truth (a dict): version"),
])
def test_python_arguments_are_refused_in_plain_words(tmp_path, call, error, message):
    with pytest.raises(error, match=re.escape(message)) as refused:
        call(tmp_path)
    assert "tarvex-report." not in str(refused.value) and "incompatible function arguments" not in str(refused.value)
    assert not (tmp_path / "x.txt").exists()


# A scenario's mistakes are also the built-in errors Python users catch, the
# misspelt key with its nearest name, and a ScenarioError still catches them all.
@pytest.mark.parametrize("keys, builtin, kind, message", [
    (dict(snp=10), KeyError, tarvex.UnknownKeyError, "unknown key 'snp'; did you mean 'snps'?"),
    (dict(cnotrols=3), KeyError, tarvex.UnknownKeyError, "unknown key 'cnotrols'; did you mean 'controls'?"),
    (dict(zebra=3), KeyError, tarvex.UnknownKeyError, "unknown key 'zebra'"),
    (dict(entries=[dict(type="md", mafs=[0.2])]), KeyError, tarvex.UnknownKeyError, "did you mean 'maf'?"),
    (dict(snps="ten"), TypeError, tarvex.ScenarioTypeError, "snps must be a whole number"),
    (dict(snps=object()), TypeError, tarvex.ScenarioTypeError, "snps: a object is not a scenario value"),
    (dict(entries=[3]), TypeError, tarvex.ScenarioTypeError, "each entry must be a dict"),
    (dict(snps=-1), ValueError, tarvex.ScenarioValueError, "snps = -1 is outside 0 .. 10000000"),
    (dict(generator="fast"), ValueError, tarvex.ScenarioValueError, "unknown generator 'fast'"),
])
def test_a_scenarios_mistake_is_the_builtin_error_python_users_expect(keys, builtin, kind, message):
    with pytest.raises(builtin) as caught:
        tarvex.simulate(**keys)
    assert type(caught.value) is kind and isinstance(caught.value, tarvex.ScenarioError)
    assert message in str(caught.value) and not str(caught.value).startswith("'")
    if message == "unknown key 'zebra'":
        assert "did you mean" not in str(caught.value)
