"""The demo prints its tables first and loads matplotlib only to draw."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PYTHON_DIR = ROOT / "python"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

sys.path.insert(0, str(PYTHON_DIR))

from vesk.cli import plot  # noqa: E402
from vesk.cli.main import main  # noqa: E402

pytest.importorskip("matplotlib")

# Runs the demo and notes, when the plot is drawn, what was printed before
# and whether matplotlib had been loaded.
WATCH = """
import sys
sys.path.insert(0, {python!r})
from vesk.cli import plot
from vesk.cli.main import main
draw = plot.plot_results
def watched(results, path, *args):
    sys.stdout.write(f"DRAW matplotlib loaded: {{'matplotlib' in sys.modules}}\\n")
    sys.stdout.flush()
    return draw(results, path, *args)
plot.plot_results = watched
sys.exit(main(sys.argv[1:]))
"""


def run_demo(args, cwd, fake_matplotlib=None):
    env = dict(os.environ)
    if fake_matplotlib:
        env["PYTHONPATH"] = str(fake_matplotlib)
    return subprocess.run([PYTHON, "-c", WATCH.format(python=str(PYTHON_DIR)), "demo",
                           "--cv", "2", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=300)


def broken_matplotlib(tmp_path):
    """A matplotlib that is found but cannot be imported."""
    fake = tmp_path / "fake"
    (fake / "matplotlib").mkdir(parents=True)
    (fake / "matplotlib" / "__init__.py").write_text("raise ImportError('broken')\n")
    return fake


def test_tables_are_printed_before_matplotlib_loads(tmp_path):
    result = run_demo([], tmp_path)
    assert result.returncode == 0, result.stderr
    out = result.stdout
    tables = [out.index(f"vesk demo, {title}") for title in
              ("molecular subtypes with at least 5 samples", "B- versus T-lineage")]
    draw = out.index("DRAW matplotlib loaded: False")
    assert tables[0] < tables[1] < draw < out.index("plot written to vesk-demo.png")
    assert (tmp_path / "vesk-demo.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert sorted(os.listdir(tmp_path)) == ["vesk-demo.png"]


@pytest.mark.parametrize("args,status,message", [
    ([], 0, "vesk: matplotlib cannot be imported, so no plot is written"),
    (["--plot", "p.png"], 2, "vesk: --plot needs matplotlib, which cannot be imported"),
])
def test_a_broken_matplotlib_fails_after_the_tables(tmp_path, args, status, message):
    result = run_demo(args, tmp_path, fake_matplotlib=broken_matplotlib(tmp_path))
    assert result.returncode == status, result.stderr
    assert result.stdout.count("vesk demo, ") == 2 and "plot written" not in result.stdout
    assert result.stderr.startswith(message) and result.stderr.count("\n") == 1
    assert sorted(os.listdir(tmp_path)) == ["fake"]


def test_a_missing_matplotlib_is_known_before_any_work(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(plot, "matplotlib_installed", lambda: False)
    assert main(["demo", "--cv", "2", "--plot", "p.png"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == ("vesk: --plot needs matplotlib, which is not installed; "
                            "install it with: apt-get install python3-matplotlib\n")
    assert main(["demo", "--cv", "2"]) == 0
    captured = capsys.readouterr()
    assert captured.out.count("vesk demo, ") == 2 and "plot written" not in captured.out
    assert "matplotlib is not installed, so no plot is written" in captured.err
    assert os.listdir(tmp_path) == []


def test_matplotlib_is_looked_for_without_loading_it():
    code = (f"import sys; sys.path.insert(0, {str(PYTHON_DIR)!r})\n"
            "from vesk.cli.plot import matplotlib_installed\n"
            "print(matplotlib_installed(), 'matplotlib' in sys.modules)\n")
    out = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout == "True False\n"
