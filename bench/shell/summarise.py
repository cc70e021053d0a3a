"""Prints the median and the runs of benchmark figures kept as JSON lines, one file per figure.

    python3 summarise.py DIR 'LABEL|FILE|KEY|UNIT'...

FILE names DIR/FILE.jsonl; 'A minus B' stands for the per-run difference of files A and B, of
KEY in both or, when KEY is 'K minus L' too, of K in A and L in B. KEY may name a nested figure
as 'outer.inner'; a run without it counts 0.
"""
import json
import statistics
import sys


def column(folder, name, key):
    if " minus " in name:
        first, second = name.split(" minus ", 1)
        first_key, second_key = key.split(" minus ", 1) if " minus " in key else (key, key)
        return [a - b for a, b in zip(column(folder, first, first_key), column(folder, second, second_key))]
    with open(f"{folder}/{name}.jsonl") as lines:
        return [figure(json.loads(line), key) for line in lines if line.strip()]


def figure(record, key):
    if "." not in key:
        return record[key]
    outer, inner = key.split(".", 1)
    return record[outer].get(inner, 0)


def main():
    folder = sys.argv[1]
    for row in sys.argv[2:]:
        label, name, key, unit = row.split("|")
        values = column(folder, name, key)
        runs = ", ".join(f"{v:.3g}" for v in values)
        print(f"{label}: median {statistics.median(values):.3g} {unit}  (runs: {runs})")


main()
