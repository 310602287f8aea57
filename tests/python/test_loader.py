"""Finding the shared library."""

import importlib.util
import os
import shutil
from pathlib import Path

import pytest

from vesk import _loader

REPO = Path(__file__).resolve().parents[2]


def test_search_order_without_environment():
    # No fall-back to another build tree: the demo names its own.
    candidates = _loader.library_candidates(environ={})
    assert candidates == [
        REPO / "python" / "vesk" / "_lib" / _loader.LIBRARY_NAME,
        REPO / "python" / "vesk" / _loader.LIBRARY_NAME,
        REPO / "build" / _loader.LIBRARY_NAME,
    ]


def test_environment_variable_is_the_only_candidate(tmp_path):
    target = tmp_path / "libvesk.so"
    assert _loader.library_candidates({"VESK_LIBRARY": str(target)}) == [target]


@pytest.mark.parametrize("content", [None, b"not a shared object"], ids=["missing", "garbage"])
def test_unloadable_library_raises_import_error_with_places_and_hint(tmp_path, content):
    target = tmp_path / "libvesk.so"
    if content is not None:
        target.write_bytes(content)
    with pytest.raises(ImportError) as info:
        _loader.load_library({"VESK_LIBRARY": str(target)})
    message = str(info.value)
    assert str(target) in message
    assert ("not found" if content is None else "could not be loaded") in message
    assert "cmake -S . -B build && cmake --build build" in message


def test_build_tree_fallback_loads():
    if not (REPO / "build" / _loader.LIBRARY_NAME).exists():
        pytest.skip("no build tree")
    lib = _loader.load_library(environ={})
    assert hasattr(lib, "veskpathwrap")


def _copy_of_loader(package_dir):
    """Import a copy of the loader placed at ``package_dir/_loader.py``."""
    package_dir.mkdir(parents=True)
    shutil.copyfile(_loader.__file__, package_dir / "_loader.py")
    location = importlib.util.spec_from_file_location("loader_copy", package_dir / "_loader.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


@pytest.mark.parametrize("layout", ["site-packages", "python-without-cmakelists"])
def test_outside_a_checkout_only_the_package_copy_is_a_candidate(tmp_path, layout):
    # An installed package must not pick up some unrelated build/ directory.
    parent = tmp_path / ("lib/python3/site-packages" if layout == "site-packages" else "python")
    (parent.parent / "build").mkdir(parents=True)
    (parent.parent / "build" / "libvesk.so").write_bytes(b"")
    copy = _copy_of_loader(parent / "vesk")
    package = parent.resolve() / "vesk"
    assert copy.library_candidates(environ={}) == [package / "_lib" / copy.LIBRARY_NAME,
                                                   package / copy.LIBRARY_NAME]


def test_the_copy_beside_the_package_is_loaded_first(tmp_path):
    built = Path(os.environ.get("VESK_LIBRARY") or REPO / "build" / _loader.LIBRARY_NAME)
    if not built.exists():
        pytest.skip("no built library")
    copy = _copy_of_loader(tmp_path / "python" / "vesk")
    (tmp_path / "CMakeLists.txt").write_text("project(vesk VERSION 0.0.0)\n")
    shutil.copyfile(built, tmp_path / "python" / "vesk" / copy.LIBRARY_NAME)
    lib = copy.load_library(environ={})
    assert Path(lib._name) == (tmp_path / "python" / "vesk" / copy.LIBRARY_NAME).resolve()
