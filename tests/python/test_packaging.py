"""The package as it is installed: the wheel the build backend writes, pip
installing it without an index, and the master library installed together
with it (found beside the package, the simulation included)."""

import base64
import csv
import hashlib
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

import tarnvik

SOURCE = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))


def backend():
    module_spec = importlib.util.spec_from_file_location("tarnvik_build",
                                                  os.path.join(SOURCE, "build_backend", "tarnvik_build.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def check_record(wheel):
    names = set(wheel.namelist())
    record_name = next(name for name in names if name.endswith(".dist-info/RECORD"))
    rows = list(csv.reader(io.StringIO(wheel.read(record_name).decode())))
    assert {row[0] for row in rows} == names
    for path, digest, size in rows:
        if path == record_name:
            continue
        data = wheel.read(path)
        expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, int(size)) == ("sha256=" + expected, len(data))


def test_the_pure_wheel_holds_the_modules_and_valid_metadata(tmp_path, monkeypatch):
    monkeypatch.delenv("TARNVIK_BUNDLE", raising=False)
    name = backend().build_wheel(str(tmp_path))
    assert name == "tarnvik-%s-py3-none-any.whl" % tarnvik.__version__
    with zipfile.ZipFile(str(tmp_path / name)) as wheel:
        check_record(wheel)
        modules = sorted(n for n in wheel.namelist() if n.startswith("tarnvik/"))
        assert modules == sorted("tarnvik/" + f for f in os.listdir(os.path.join(SOURCE, "tarnvik"))
                                 if f.endswith(".py"))
        assert "Root-Is-Purelib: true" in wheel.read("tarnvik-%s.dist-info/WHEEL" % tarnvik.__version__).decode()


def test_the_source_archive_builds_again(tmp_path):
    name = backend().build_sdist(str(tmp_path))
    with tarfile.open(str(tmp_path / name)) as archive:
        names = archive.getnames()
        base = name[:-len(".tar.gz")]
        assert {base + "/pyproject.toml", base + "/build_backend/tarnvik_build.py", base + "/tarnvik/sdo.py",
                base + "/PKG-INFO"} <= set(names)


@pytest.mark.needs_library
def test_a_library_installed_with_the_package_is_found_beside_it(tmp_path, monkeypatch):
    built = os.path.dirname(tarnvik.default_library().path)
    monkeypatch.setenv("TARNVIK_BUNDLE", built)
    name = backend().build_wheel(str(tmp_path))
    assert not name.endswith("-any.whl")
    site = tmp_path / "site"
    with zipfile.ZipFile(str(tmp_path / name)) as wheel:
        check_record(wheel)
        wheel.extractall(str(site))
    script = "\n".join([
        "import tarnvik",
        "from tarnvik import sim",
        "print(tarnvik.default_library().path)",
        "device = sim.add_device(sim.port_bus(0, 1), 5, silent_boot=True)",
        "device.set_digital_input(2, 0x77)",
        "with tarnvik.Master(0, 1) as master:",
        "    print(hex(master.add_node(5).read_di(2)))",
        "print(tarnvik.data_sheet.library().path)",
        "print(len(tarnvik.data_sheet.read_text('[OptionalObjects]\\n1=0x1000\\n[1000]\\nParameterName=Device type\\n'",
        "                                       'DataType=7\\nAccessType=ro\\n').objects))",
    ])
    output = run_python(script, site, tmp_path)
    assert output == [str(site / "tarnvik" / "libTarnvik.so"), "0x77", str(site / "tarnvik" / "libTarnvikSheet.so"),
                      "1"]


@pytest.mark.needs_library
def test_pip_installs_the_package_without_an_index(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("pip is not installed for %s" % sys.executable)
    source = tmp_path / "source"
    shutil.copytree(SOURCE, str(source), ignore=shutil.ignore_patterns("__pycache__"))
    target = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--quiet",
                    "--disable-pip-version-check", "--target", str(target), str(source)],
                   check=True, capture_output=True, env=dict(os.environ, PIP_ROOT_USER_ACTION="ignore"))
    output = run_python("import tarnvik; print(tarnvik.__file__); print(tarnvik.library_version())", target,
                        tmp_path, TARNVIK_LIBRARY=tarnvik.default_library().path)
    assert output == [str(target / "tarnvik" / "__init__.py"), "1.2"]


@pytest.mark.needs_library
def test_pip_bundles_the_libraries_from_a_folder_named_relative_to_where_it_runs(tmp_path):
    # As the README has it, from the project's root: TARNVIK_BUNDLE=build/bin pip install ./python
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("pip is not installed for %s" % sys.executable)
    project = tmp_path / "project"
    shutil.copytree(SOURCE, str(project / "python"), ignore=shutil.ignore_patterns("__pycache__"))
    built = os.path.dirname(tarnvik.default_library().path)
    (project / "build" / "bin").mkdir(parents=True)
    for name in ("libTarnvik.so", "libZandrel.so"):
        shutil.copy(os.path.join(built, name), str(project / "build" / "bin" / name))
    target = tmp_path / "site"
    command = ('cd "$1" && TARNVIK_BUNDLE=$2 "$3" -m pip install --no-index --no-cache-dir --quiet '
               '--disable-pip-version-check --target "$4" ./python')
    environment = dict(os.environ, PIP_ROOT_USER_ACTION="ignore")
    for name in ("TARNVIK_BUNDLE", "PWD"):
        environment.pop(name, None)
    missing = subprocess.run(["sh", "-c", command, "sh", str(project), "build/nothing", sys.executable, str(target)],
                             env=environment, capture_output=True, text=True)
    assert missing.returncode != 0 and str(project / "build" / "nothing") in missing.stdout + missing.stderr
    subprocess.run(["sh", "-c", command, "sh", str(project), "build/bin", sys.executable, str(target)],
                   env=environment, check=True, capture_output=True)
    output = run_python("import tarnvik; print(tarnvik.default_library().path)", target, tmp_path)
    assert output == [str(target / "tarnvik" / "libTarnvik.so")]


def run_python(script, site, folder, **variables):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("TARNVIK_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    environment.update(variables, PYTHONPATH=str(site))
    result = subprocess.run([sys.executable, "-c", script], env=environment, cwd=str(folder),
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()
