#!/usr/bin/env python3
"""Prints the LAN lab's cases as one table: a row per case, a column per file
system, each cell "ok", "FAIL" or "skip" (or "-" when the case did not run).

    tests/lan/results-table.py RESULTS_DIR FS...
"""
import sys
import xml.etree.ElementTree as ET


def outcomes(path):
    cases = {}
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return cases
    for case in root.iter("testcase"):
        suite = case.get("classname", "").split("/")[-1]
        test = case.get("name", "")
        # A parameterised case is named by its suite and its parameter.
        name = suite + "/" + test.split("/", 1)[1] if "/" in test else suite + "." + test
        if case.find("failure") is not None or case.find("error") is not None:
            cases[name] = "FAIL"
        elif case.find("skipped") is not None or case.get("result") == "skipped":
            cases[name] = "skip"
        else:
            cases[name] = "ok"
    return cases


def main(argv):
    results, systems = argv[1], argv[2:]
    table = {fs: outcomes(f"{results}/{fs}.xml") for fs in systems}
    names = []
    for fs in systems:
        names += [n for n in table[fs] if n not in names]
    width = max([len(n) for n in names] + [4])
    print("case".ljust(width), *[fs.ljust(5) for fs in systems])
    for name in names:
        print(name.ljust(width), *[table[fs].get(name, "-").ljust(5) for fs in systems])


if __name__ == "__main__":
    main(sys.argv)
