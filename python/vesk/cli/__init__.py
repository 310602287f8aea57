"""The ``vesk`` command-line tool: selection, prediction and the demo on data files."""
