"""Finding the shared library."""

from pathlib import Path

import pytest

from vesk import _loader

REPO = Path(__file__).resolve().parents[2]


def test_search_order_without_environment():
    candidates = _loader.library_candidates(environ={})
    assert candidates == [
        REPO / "python" / "vesk" / _loader.LIBRARY_NAME,
        REPO / "build" / _loader.LIBRARY_NAME,
        REPO / "build-demo" / _loader.LIBRARY_NAME,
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
