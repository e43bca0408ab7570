"""Skips of the Python end-to-end tests that ctest can see.

A test that cannot run here (a tool, root or a fixture missing) raises unittest.SkipTest, for
example through need(); main() then ends the script with exit code 77, which ctest reports as
"Skipped" (SKIP_RETURN_CODE), with every reason printed. Under CI (the environment variable CI
is "true" or "1") a skip is a failure: a green run there means that everything ran.
"""
import os
import sys
import unittest

SKIP_CODE = 77


def under_ci():
    return os.environ.get("CI", "").strip().lower() in ("true", "1")


def need(condition, reason):
    """Skips the running test (a failure under CI, see main) unless the condition holds."""
    if not condition:
        raise unittest.SkipTest(reason)


def main():
    """unittest.main for a test script: exit 0 when everything ran and passed, 1 on a failure
    (or, under CI, a skip), 77 when nothing failed but something was skipped."""
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    if not result.skipped:
        sys.exit(0)
    for test, reason in result.skipped:
        print(f"SKIPPED {test.id()}: {reason}", file=sys.stderr)
    if under_ci():
        print("under CI every test must run", file=sys.stderr)
        sys.exit(1)
    sys.exit(SKIP_CODE)
