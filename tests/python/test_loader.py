"""Where the package looks for the master library and how it loads it, on
Linux and (with stand-in loaders) on 32- and 64-bit Windows."""

import ctypes
import os
import re
import subprocess
import sys

import pytest

import c_prototypes
import tarnvik
from tarnvik import _library
from tarnvik._library import LoaderPlan, Platform, open_library

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_SOURCE = os.path.join(HERE, "..", "..", "python")


class FakeFunction:
    """An export: takes restype and argtypes as a ctypes function does."""


class Loaded:
    """What a stand-in loader returns: every export of the library except
    those named in `missing`."""

    def __init__(self, path, missing=()):
        self.path = path
        self._missing = set(missing)

    def __getattr__(self, name):
        if name.startswith("DOV_") and name not in self._missing:
            function = FakeFunction()
            setattr(self, name, function)
            return function
        raise AttributeError(name)


@pytest.fixture
def loaders(monkeypatch):
    """Stand-ins for ctypes.CDLL and ctypes.WinDLL that record the order of
    loads; a path in `absent` fails to load as the system's loader would."""
    calls = []
    absent = set()
    missing = set()

    def loader(kind):
        def load(path):
            calls.append((kind, path))
            if path in absent:
                raise OSError("%s: cannot open shared object file" % path)
            return Loaded(path, missing)
        return load

    monkeypatch.setattr(ctypes, "CDLL", loader("CDLL"))
    monkeypatch.setattr(ctypes, "WinDLL", loader("WinDLL"), raising=False)
    return calls, absent, missing


def make_files(folder, *names):
    for name in names:
        (folder / name).write_bytes(b"")
    return str(folder)


@pytest.mark.parametrize("pointer_bytes", [4, 8], ids=["win32", "win64"])
def test_windows_loads_the_dll_with_windll_after_the_driver_beside_it(tmp_path, loaders, pointer_bytes):
    calls, _, _ = loaders
    folder = make_files(tmp_path, "Tarnvik.dll", "Zandrel.dll")
    library = open_library(os.path.join(folder, "Tarnvik.dll"), Platform("nt", pointer_bytes))
    # The master binds "Zandrel.dll" by plain name, which Windows does not
    # look for beside the master: loaded first, it is the module it gets.
    assert calls == [("CDLL", os.path.join(folder, "Zandrel.dll")), ("WinDLL", os.path.join(folder, "Tarnvik.dll"))]
    assert library.plan.driver_loader == "CDLL"  # ZSim_* are plain C functions
    assert library.driver_path() == os.path.join(folder, "Zandrel.dll")


def test_the_windows_plan_names_the_dlls():
    plan = LoaderPlan(Platform("nt", 4))
    assert (plan.master_file, plan.driver_file, plan.master_loader, plan.driver_loader, plan.preload_driver) == (
        "Tarnvik.dll", "Zandrel.dll", "WinDLL", "CDLL", True)
    plan = LoaderPlan(Platform("posix", 8))
    assert (plan.master_file, plan.driver_file, plan.master_loader, plan.driver_loader, plan.preload_driver) == (
        "libTarnvik.so", "libZandrel.so", "CDLL", "CDLL", False)


def test_windows_without_a_driver_beside_the_master_loads_only_the_master(tmp_path, loaders):
    calls, _, _ = loaders
    folder = make_files(tmp_path, "Tarnvik.dll")
    library = open_library(os.path.join(folder, "Tarnvik.dll"), Platform("nt", 4))
    assert calls == [("WinDLL", os.path.join(folder, "Tarnvik.dll"))]
    assert library.driver_path() == "Zandrel.dll"


@pytest.mark.parametrize("os_name, file_name", [("nt", "Tarnvik.dll"), ("posix", "libTarnvik.so")])
def test_search_order_variable_then_package_folder_then_system(tmp_path, loaders, os_name, file_name):
    calls, absent, _ = loaders
    platform = Platform(os_name, 8)
    configured = tmp_path / "configured"
    package = tmp_path / "package"
    configured.mkdir()
    package.mkdir()
    make_files(configured, file_name)
    # The variable names a file or the folder that holds it.
    for setting in (str(configured / file_name), str(configured)):
        library = open_library(None, platform, {"TARNVIK_LIBRARY": setting}, str(package))
        assert library.path == str(configured / file_name)
    # Without it, the package's folder first ...
    make_files(package, file_name)
    assert open_library(None, platform, {}, str(package)).path == str(package / file_name)
    # ... then the system's search by plain name.
    os.remove(package / file_name)
    calls.clear()
    library = open_library(None, platform, {}, str(package))
    assert calls[-1][1] == file_name


def test_a_missing_library_is_one_error_naming_every_place_tried(tmp_path, loaders):
    _, absent, _ = loaders
    absent.add("libTarnvik.so")
    with pytest.raises(tarnvik.LibraryNotFoundError) as failure:
        open_library(None, Platform("posix", 8), {}, str(tmp_path))
    message = str(failure.value)
    assert "libTarnvik.so" in message
    assert os.path.join(str(tmp_path), "libTarnvik.so") in message and "no such file" in message
    assert "system's library search" in message and "cannot open shared object file" in message
    assert len(failure.value.tried) == 2 and isinstance(failure.value, OSError)


def test_a_library_variable_pointing_nowhere_is_not_passed_over(tmp_path, loaders):
    calls, _, _ = loaders
    make_files(tmp_path, "libTarnvik.so")  # would be found beside the package
    with pytest.raises(tarnvik.LibraryNotFoundError) as failure:
        open_library(None, Platform("posix", 8), {"TARNVIK_LIBRARY": "/no/such/libTarnvik.so"}, str(tmp_path))
    assert "TARNVIK_LIBRARY=/no/such/libTarnvik.so" in str(failure.value) and calls == []


def test_an_incomplete_library_is_refused_and_a_missing_optional_export_is_not(tmp_path, loaders):
    _, _, missing = loaders
    folder = make_files(tmp_path, "libTarnvik.so")
    missing.add("DOV_NMTHeartbeat")
    library = open_library(os.path.join(folder, "libTarnvik.so"), Platform("posix", 8))
    assert not library.has("DOV_NMTHeartbeat") and library.has("DOV_SDOReadBlock")
    with pytest.raises(tarnvik.UnsupportedError):
        library.function("DOV_NMTHeartbeat")
    missing.add("DOV_SDOReadBlock")
    with pytest.raises(tarnvik.LibraryNotFoundError) as failure:
        open_library(os.path.join(folder, "libTarnvik.so"), Platform("posix", 8))
    assert "DOV_SDOReadBlock" in str(failure.value)


def test_every_export_of_the_header_is_bound_with_its_types():
    header = open(os.path.join(HERE, "..", "..", "include", "tarnvik", "tarnvik.h")).read()
    declared = c_prototypes.prototypes(header, "DOV_EXPORT", r"DOV_\w+")
    bound = {**_library.EXPORTS, **_library.OPTIONAL_EXPORTS}
    assert sorted(declared) == sorted(bound) == sorted(set(re.findall(r"DOV_CALL (DOV_\w+)\(", header)))
    assert c_prototypes.mismatches(declared, bound) == []


@pytest.mark.needs_library
def test_the_system_search_finds_the_built_library(tmp_path):
    # A fresh interpreter with the library on LD_LIBRARY_PATH only.
    built = os.path.dirname(tarnvik.default_library().path)
    environment = dict(os.environ, LD_LIBRARY_PATH=built, PYTHONPATH=os.path.abspath(PACKAGE_SOURCE))
    environment.pop("TARNVIK_LIBRARY", None)
    script = "import tarnvik; l = tarnvik.default_library(); print(l.path); print(l.version())"
    output = subprocess.run([sys.executable, "-c", script], env=environment, cwd=str(tmp_path),
                            capture_output=True, text=True, check=True).stdout.split()
    assert output == [os.path.join(built, "libTarnvik.so"), "1.2"]
