"""Runs the named unittest cases for CTest: `run.py MODULE [NAME...]`.

Exits 0 when every test ran and passed, 1 on any failure, and 77 (the
SKIP_RETURN_CODE the tests are registered with) when every test was
skipped, so that a machine without a web server or browser shows the test as
skipped rather than passed.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

SKIPPED = 77


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    module, names = argv[1], argv[2:]
    loader = unittest.defaultTestLoader
    if names:
        suite = loader.loadTestsFromNames(names, __import__(module))
    else:
        suite = loader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        return 1
    # A class skipped as a whole counts as one skip and no test run.
    if result.skipped and result.testsRun <= len(result.skipped):
        return SKIPPED
    if result.testsRun == 0:
        print("no tests ran")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
