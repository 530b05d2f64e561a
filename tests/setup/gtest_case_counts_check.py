#!/usr/bin/env python3
"""Every GoogleTest run of the suite must fail when it ran no case.

Reads the registered tests from CTest (ctest --show-only=json-v1 in the build folder) and, for
each test labelled "gtest", checks its pass pattern against GoogleTest's verdict of a run that ran
nothing: a pattern that accepts "[  PASSED  ] 0 tests." would let a renamed or filtered-out case
pass silently. Usage: gtest_case_counts_check.py <ctest> <build folder>
"""
import json
import re
import subprocess
import sys

EMPTY_RUN = "[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n"


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    tests = json.loads(listing.stdout)["tests"]
    checked, faults = 0, []
    for test in tests:
        props = properties(test)
        if "gtest" not in props.get("LABELS", []):
            continue
        checked += 1
        patterns = props.get("PASS_REGULAR_EXPRESSION", [])
        if not patterns:
            faults.append("%s: no pass pattern, a run that ran no case passes" % test["name"])
        elif any(re.search(p, EMPTY_RUN) for p in patterns):
            faults.append("%s: pass pattern %r accepts a run that ran no case" % (test["name"], patterns))
    for fault in faults:
        print(fault)
    print("%d GoogleTest runs checked, %d accept a run of no case" % (checked, len(faults)))
    if checked == 0:
        print("no test is labelled gtest")
        return 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
