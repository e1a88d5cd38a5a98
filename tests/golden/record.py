#!/usr/bin/env python3
"""Records the golden captures anew from their scenarios (see
tests/e2e/golden.py): tests/golden/record.py [NAME-BUILD ...], all of them
without arguments. Run it after a deliberate change in what the server says
to the PBX, look at the difference (tshark -r FILE), and commit the files."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import golden  # noqa: E402

wanted = sys.argv[1:] or [f"{n}-{b}" for n in golden.SCENARIOS for b in golden.BUILDS]
for item in wanted:
    name, build = item.rsplit("-", 1)
    out = golden.capture_path(name, build)
    out.unlink(missing_ok=True)  # else the server keeps it as FILE.1
    golden.record(name, build, out)
    print(f"recorded {out}")
