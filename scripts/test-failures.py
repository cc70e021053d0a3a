#!/usr/bin/env python3
"""Says why a stage of the test command failed, whatever the failure's wording.

    test-failures.py STAGE_LOG [JUNIT_XML...]

For every failed test in the JUnit files that ctest wrote (--output-junit): its name, how ctest
saw it end (failed, time-out, crash) as the stage log shows it, the names of the GoogleTest cases
that failed inside it, and the first lines of its failure: the lines around the first line that
names one (a failed expectation, a sanitizer report, a fatal error, an exception, a refused
address), or, when no line does, the end of its output, where a hang or a crash stopped it.
A stage that failed before any test ran (a build, a desktop that did not start) gets the lines of
its log that name an error, or the log's end.
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

# Lines that name a failure, in the wordings of GoogleTest, the sanitizers, the program's own
# fatal errors, Python's harness and the shell; then weaker wordings, used where none of those
# appears (a line the program logs as an error may be what a test expects).
FAILURE = re.compile(
    r": Failure$|^\[  FAILED  \]|runtime error|ERROR: [A-Za-z]+Sanitizer|"
    r"WARNING: ThreadSanitizer|\bfatal\b|FATAL|Traceback \(most recent call last\)|"
    r"CaseFailure|^FAILED |^FAIL\b|terminate called|Segmentation fault|\*\*\*Exception",
    re.M)
TROUBLE = re.compile(
    r"[Aa]ddress already in use|cannot open the display|timed out|[Tt]imeout|\berror\b|"
    r"\bError\b|\bcritical\b|Aborted|not found")
BEFORE, AFTER, TAIL = 3, 18, 25
MOST_TESTS = 20


def ctest_endings(log_text):
    """How ctest reported each failed test: name -> "Failed", "Timeout", "Exception: SegFault"..."""
    endings = {}
    for match in re.finditer(r"Test +#\d+: (\S+) \.+\s*\*+(\w[^\n]*?)\s+[\d.]+ sec", log_text):
        endings[match.group(1)] = match.group(2).strip()
    return endings


def excerpt(output):
    lines = output.splitlines()
    for pattern in (FAILURE, TROUBLE):
        for index, line in enumerate(lines):
            if pattern.search(line):
                return lines[max(0, index - BEFORE):index + AFTER]
    return (["(no line names the failure; the end of its output:)"] + lines[-TAIL:]
            if lines else ["(the test printed nothing)"])


def failed_cases(junit_paths):
    for path in junit_paths:
        try:
            root = ElementTree.parse(path).getroot()
        except (ElementTree.ParseError, OSError) as error:
            print(f"   (cannot read {path}: {error})")
            continue
        for case in root.iter("testcase"):
            if case.get("status") == "fail" or case.find("failure") is not None:
                yield case.get("name"), (case.findtext("system-out") or "")


def main():
    log_path = Path(sys.argv[1])
    log_text = log_path.read_text(errors="replace") if log_path.exists() else ""
    endings = ctest_endings(log_text)
    failures = list(failed_cases(sys.argv[2:]))
    if not failures:
        lines = log_text.splitlines()
        errors = [line for line in lines if FAILURE.search(line)] or \
            [line for line in lines if TROUBLE.search(line)]
        shown = errors[:40] if errors else lines[-TAIL:]
        print("   no test failed; the lines of the log that name an error:" if errors
              else "   no test failed and no line names an error; the log's end:")
        for line in shown:
            print("   | " + line[:300])
        return
    print(f"   {len(failures)} failed: " + ", ".join(name for name, _ in failures))
    for name, output in failures[:MOST_TESTS]:
        inner = sorted(set(re.findall(r"^\[  FAILED  \] (\S+?)(?:,| \(|$)", output, re.M)))
        print(f"-- {name}: {endings.get(name, 'Failed')}"
              + (f" (cases: {', '.join(inner)})" if inner and inner != [name] else ""))
        for line in excerpt(output):
            print("   | " + line[:300])
    if len(failures) > MOST_TESTS:
        print(f"   ... and {len(failures) - MOST_TESTS} more; their output is in {log_path}")


if __name__ == "__main__":
    main()
