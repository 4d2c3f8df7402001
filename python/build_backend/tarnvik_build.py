"""Build backend (PEP 517, PEP 660) of the tarnvik package.

Writes the wheel, the editable wheel and the source archive with the
standard library only, so that installing needs no package index.

The master library can be installed together with the package: set
TARNVIK_BUNDLE to the folder that holds it (libTarnvik.so, libZandrel.so and
the data sheet reader libTarnvikSheet.so, or Tarnvik.dll, Zandrel.dll and
TarnvikSheet.dll), or pass
--config-settings bundle=FOLDER to pip; the files go into the package's
folder, where the package looks first, and the wheel is then tagged for
this platform.
"""

import base64
import hashlib
import io
import os
import re
import sysconfig
import tarfile
import zipfile

NAME = "tarnvik"
SUMMARY = "CANopen master for multi-port CAN boards: Python binding of the Tarnvik master library"
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(SOURCE, NAME)
LIBRARY_FILES = ("libTarnvik.so", "libZandrel.so", "libTarnvikSheet.so", "Tarnvik.dll", "Zandrel.dll",
                 "TarnvikSheet.dll")


def _version():
    with open(os.path.join(PACKAGE, "__init__.py"), encoding="utf-8") as source:
        match = re.search(r'^__version__ = "([^"]+)"', source.read(), re.MULTILINE)
    if not match:
        raise RuntimeError("no __version__ in tarnvik/__init__.py")
    return match.group(1)


def _metadata(version):
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8\n"
            "Classifier: Programming Language :: Python :: 3\n"
            "Classifier: Topic :: Software Development :: Embedded Systems\n" % (NAME, version, SUMMARY))


def _package_files():
    """(path in the archive, path on disk) of the package's modules."""
    files = []
    for folder, subfolders, names in os.walk(PACKAGE):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in sorted(names):
            if name.endswith(".py"):
                path = os.path.join(folder, name)
                files.append((os.path.relpath(path, SOURCE).replace(os.sep, "/"), path))
    return files


def _bundle_places(folder):
    """Where a bundle folder may be. pip runs the backend in the package's
    folder, so a relative path (`TARNVIK_BUNDLE=build/bin pip install
    ./python`) means the folder pip was started in: the shell's PWD, which
    pip passes on; failing that, the folder above the package (the
    project's root) and the backend's own working folder."""
    if os.path.isabs(folder):
        return [folder]
    bases = []
    started_in = os.environ.get("PWD")
    if started_in and os.path.isabs(started_in):
        bases.append(started_in)
    bases += [os.path.dirname(SOURCE), os.getcwd()]
    places = []
    for base in bases:
        place = os.path.normpath(os.path.join(base, folder))
        if place not in places:
            places.append(place)
    return places


def _bundle_files(config_settings):
    folder = (config_settings or {}).get("bundle") or os.environ.get("TARNVIK_BUNDLE")
    if not folder:
        return []
    places = _bundle_places(folder)
    for place in places:
        found = [(NAME + "/" + name, os.path.join(place, name)) for name in LIBRARY_FILES
                 if os.path.isfile(os.path.join(place, name))]
        if found:
            return found
    raise RuntimeError("TARNVIK_BUNDLE=%s: none of %s in %s" % (folder, ", ".join(LIBRARY_FILES), " or ".join(places)))


def _platform_tag():
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


class _Wheel:
    def __init__(self, directory, tag):
        self.version = _version()
        self.filename = "%s-%s-%s.whl" % (NAME, self.version, tag)
        self.dist_info = "%s-%s.dist-info" % (NAME, self.version)
        self.tag = tag
        self._zip = zipfile.ZipFile(os.path.join(directory, self.filename), "w", zipfile.ZIP_DEFLATED)
        self._records = []

    def add(self, archive_path, data, executable=False):
        info = zipfile.ZipInfo(archive_path, date_time=(2020, 1, 1, 0, 0, 0))
        info.external_attr = (0o755 if executable else 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self._records.append("%s,sha256=%s,%d" % (archive_path, digest, len(data)))

    def finish(self):
        info = self.dist_info + "/"
        self.add(info + "METADATA", _metadata(self.version).encode())
        self.add(info + "WHEEL", ("Wheel-Version: 1.0\nGenerator: tarnvik_build\nRoot-Is-Purelib: %s\nTag: %s\n"
                                  % ("true" if self.tag.endswith("-any") else "false", self.tag)).encode())
        self.add(info + "top_level.txt", (NAME + "\n").encode())
        records = "\n".join(self._records + [info + "RECORD,,"]) + "\n"
        self._zip.writestr(zipfile.ZipInfo(info + "RECORD", date_time=(2020, 1, 1, 0, 0, 0)), records)
        self._zip.close()
        return self.filename


def _read(path):
    with open(path, "rb") as source:
        return source.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    bundle = _bundle_files(config_settings)
    wheel = _Wheel(wheel_directory, "py3-none-" + _platform_tag() if bundle else "py3-none-any")
    for archive_path, path in _package_files():
        wheel.add(archive_path, _read(path))
    for archive_path, path in bundle:
        wheel.add(archive_path, _read(path), executable=True)
    return wheel.finish()


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The package is used from the source folder through a path file.
    wheel = _Wheel(wheel_directory, "py3-none-any")
    wheel.add("%s_editable.pth" % NAME, (SOURCE + "\n").encode())
    return wheel.finish()


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    base = "%s-%s" % (NAME, version)
    filename = base + ".tar.gz"
    files = [("pyproject.toml", os.path.join(SOURCE, "pyproject.toml")),
             ("build_backend/tarnvik_build.py", os.path.abspath(__file__))] + _package_files()
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        def add(name, data):
            info = tarfile.TarInfo(base + "/" + name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 1577836800
            archive.addfile(info, io.BytesIO(data))
        for name, path in files:
            add(name, _read(path))
        add("PKG-INFO", _metadata(version).encode())
    return filename
