"""The golden captures (tests/golden) replayed against the builds they were
taken from: pbxsim --replay --expect plays the PBX's side and compares every
frame the server sends with the capture's. A difference fails with pbxsim's
report of the first one; tests/golden/record.py records them anew after a
change that is meant."""
import unittest

import golden


class Golden(unittest.TestCase):
    pass


def _make(name, build):
    def test(self):
        path = golden.capture_path(name, build)
        self.assertTrue(path.exists(), f"{path} missing: tests/golden/record.py {name}-{build}")
        code, out = golden.replay(name, build)
        self.assertEqual(code, 0, out)
        self.assertIn("the server said the same", out)
    test.__doc__ = f"{name} against {build}"
    return test


for _name in golden.SCENARIOS:
    for _build in golden.BUILDS:
        setattr(Golden, f"test_{_name.replace('-', '_')}_{_build}", _make(_name, _build))

if __name__ == "__main__":
    unittest.main()
