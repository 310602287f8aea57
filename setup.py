"""Build of the Python package: the library is compiled by the project's CMake.

``pip install .`` and ``python3 -m build --wheel`` run this through
setuptools. The build step configures the project with CMake (library only,
the project's own flags: ``-ffp-contract=off``, never ``-ffast-math``),
builds ``libvesk.so`` in the setuptools build directory and puts it inside
the package, in ``vesk/_lib/``, where ``_loader.py`` looks first. The version is
the ``project(vesk VERSION ...)`` line of CMakeLists.txt.
"""

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:  # setuptools >= 70 carries it; older ones take it from the wheel package
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        sys.exit("vesk build: the Python package 'wheel' is missing; install it "
                 "(Debian: apt-get install python3-wheel) and run pip again")

ROOT = Path(__file__).resolve().parent
PACKAGE = ROOT / "python" / "vesk"
LIBRARY_NAME = "libvesk.so"
LIBRARY_DIR = "_lib"
BUNDLED_DATA = Path("data") / "all_leukemia.csv.gz"


def _load_module(name, path):
    # Loaded by path: importing the package itself would need numpy and the library.
    location = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


_VERSIONS = _load_module("_vesk_version", PACKAGE / "_version.py")
VERSION = _VERSIONS.cmake_project_version(ROOT / "CMakeLists.txt")
STAMP = _VERSIONS.sources_stamp(ROOT)

# Build products (and the metadata directory) go to one git-ignored directory.
BUILD_BASE = "build-python"
os.makedirs(BUILD_BASE, exist_ok=True)

# The installed copy of _version.py: the checkout's, with the version and
# the stamp of the sources that the package's library is built from.
INSTALLED_VERSION_MODULE = (PACKAGE / "_version.py").read_text(encoding="utf-8") + f'''

# Written by the build.
__version__ = "{VERSION}"
_BUILT_STAMP = "{STAMP}"
'''


def _run(command):
    print("vesk build:", " ".join(command), flush=True)
    subprocess.run(command, check=True)


class BuildWithLibrary(build_py):
    """Copy the Python sources, fix the version, then build and add the library."""

    def run(self):
        super().run()
        package_dir = Path(self.build_lib) / "vesk"
        (package_dir / "_version.py").write_text(INSTALLED_VERSION_MODULE, encoding="utf-8")
        library = self._build_library()
        # In a directory of its own: beside the modules, help(vesk) would list
        # libvesk.so as a module (its suffix is an extension module's).
        target = package_dir / LIBRARY_DIR / LIBRARY_NAME
        target.parent.mkdir(exist_ok=True)
        shutil.copyfile(library, target)
        os.chmod(target, 0o755)
        # The demo's data travel with the package, so `vesk demo` runs after an install.
        (package_dir / "data").mkdir(exist_ok=True)
        shutil.copyfile(ROOT / BUNDLED_DATA, package_dir / BUNDLED_DATA)

    def _build_library(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("vesk build: cmake not found; install it (Debian: apt-get install cmake g++)")
        build_temp = Path(self.get_finalized_command("build").build_temp).absolute()
        work = build_temp / "cmake"
        cache = work / "CMakeCache.txt"
        # A cache made for another source directory (a moved or copied tree) is unusable.
        if cache.is_file() and f"CMAKE_HOME_DIRECTORY:INTERNAL={ROOT}\n" not in cache.read_text():
            shutil.rmtree(work)
        lib_dir = work / "lib"
        _run([cmake, "-S", str(ROOT), "-B", str(work),
              "-DCMAKE_BUILD_TYPE=Release",
              "-DVESK_BUILD_TESTS=OFF", "-DVESK_BUILD_BENCH=OFF", "-DVESK_SANITIZE=OFF",
              f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={lib_dir}"])
        command = [cmake, "--build", str(work), "--target", "vesk"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command += ["--parallel", str(os.cpu_count() or 1)]
        _run(command)
        # libvesk.so is a link to the versioned file; the package gets the file itself.
        library = (lib_dir / LIBRARY_NAME).resolve()
        if not library.is_file():
            sys.exit(f"vesk build: CMake built no {lib_dir / LIBRARY_NAME}")
        return library


class BinaryDistribution(Distribution):
    """A distribution with compiled content: installed to platlib, wheel not pure."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for one platform (it holds a compiled library) and any Python 3.

    The library is loaded through ctypes, so it does not depend on the
    Python version or its ABI.
    """

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    version=VERSION,
    distclass=BinaryDistribution,
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
