#!/usr/bin/env python3
"""Writes one run's recorded figures (bench/figures.py) as the README's benchmark table.

Usage: figures_table.py FIGURES.jsonl README.md
The table between "<!-- figures -->" and "<!-- /figures -->" is replaced
whole; a figure the run did not measure is not shown.
"""
import json
import sys

BEGIN, END = "<!-- figures -->", "<!-- /figures -->"


def table(figures):
    rows = ["| Figure | Machine | Today | Goal |", "|---|---|---|---|"]
    for f in figures:
        rows.append(f"| {f['figure']} | {f['machine']} | {f['today']} | {f['goal']} |")
    return "\n".join(rows)


def main():
    figures_path, readme_path = sys.argv[1:3]
    with open(figures_path) as source:
        figures = [json.loads(line) for line in source if line.strip()]
    with open(readme_path) as source:
        readme = source.read()
    if BEGIN not in readme or END not in readme:
        sys.exit(f"{readme_path} has no {BEGIN} ... {END} block")
    head, rest = readme.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    text = table(figures)
    with open(readme_path, "w") as out:
        out.write(f"{head}{BEGIN}\n{text}\n{END}{tail}")
    print(text)


if __name__ == "__main__":
    main()
