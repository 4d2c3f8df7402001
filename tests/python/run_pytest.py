"""Runs pytest on the package's tests; without pytest the run reports
itself skipped (ctest: SKIP_RETURN_CODE 77)."""

import sys

try:
    import pytest
except ImportError:
    print("skipped: pytest is not installed for %s (Debian: python3-pytest)" % sys.executable)
    sys.exit(77)

sys.exit(pytest.main(["-q", "-rs", "-p", "no:cacheprovider"] + sys.argv[1:]))
