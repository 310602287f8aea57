"""One version number: CMakeLists.txt's project version, everywhere."""

import subprocess
import sys
from pathlib import Path

import pytest

import vesk
from vesk._version import cmake_project_version
from vesk.cli.main import main

REPO = Path(__file__).resolve().parents[2]


def test_package_version_is_the_cmake_project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    assert vesk.__version__ == cmake_project_version(REPO / "CMakeLists.txt")
    assert f"VERSION {vesk.__version__}" in text


@pytest.mark.parametrize("line, expected", [
    ("project(vesk VERSION 1.2.3 LANGUAGES CXX)", "1.2.3"),
    ("project(\n  vesk\n  VERSION 10.0\n  DESCRIPTION \"x\")", "10.0"),
    ("cmake_minimum_required(VERSION 3.21)\nproject(vesk VERSION 2.0.1)", "2.0.1"),
])
def test_cmake_project_version_reads_the_project_line(tmp_path, line, expected):
    path = tmp_path / "CMakeLists.txt"
    path.write_text(line + "\n")
    assert cmake_project_version(path) == expected


def test_cmake_project_version_without_project_line_names_the_file(tmp_path):
    path = tmp_path / "CMakeLists.txt"
    path.write_text("cmake_minimum_required(VERSION 3.21)\nproject(other VERSION 1.0)\n")
    with pytest.raises(ValueError, match="CMakeLists.txt: no 'project\\(vesk VERSION"):
        cmake_project_version(path)


def test_command_line_version_names_the_library_file(capsys):
    from vesk import _capi

    assert main(["--version"]) == 0
    out = capsys.readouterr().out
    assert out == (f"vesk {vesk.__version__}\nlibrary: {_capi.LIBRARY._name} "
                   f"(version {vesk.__version__})\n")


def test_command_line_version_needs_no_library(tmp_path):
    env = {"PYTHONPATH": str(REPO / "python"), "VESK_LIBRARY": str(tmp_path / "missing.so")}
    done = subprocess.run([sys.executable, "-m", "vesk", "--version"], env=env,
                          capture_output=True, text=True, check=False)
    assert (done.returncode, done.stderr) == (0, "")
    first, second = done.stdout.splitlines()
    assert first == f"vesk {vesk.__version__}"
    assert second.startswith("library: none usable: vesk: the VESK shared library was not found")
    assert str(tmp_path / "missing.so") in second
