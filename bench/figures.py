"""The benchmarks' figures kept for the README's table, as bench/run collects them.

Each benchmark prints its lines for the reader and records the figures the
table shows with `record`; bench/figures_table.py turns what one run recorded
into the table between the README's markers.
"""
import json
import os


def machine(cores=None):
    """The machine a figure was taken on, as the table names it."""
    here = f"{os.cpu_count()} cores"
    return here if cores is None else f"{here}, launcher on {cores}"


def record(figure, today, goal="—", where=None):
    """Appends one figure to the run's list, when bench/run keeps one."""
    path = os.environ.get("BENCH_FIGURES")
    if not path:
        return
    with open(path, "a") as out:
        out.write(json.dumps({"figure": figure, "machine": where or machine(), "today": today, "goal": goal}) + "\n")
