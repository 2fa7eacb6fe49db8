#!/usr/bin/env python3
# The lab's verdict on what the players printed (net_lab_check.py), over
# small logs of the two players: which 16002s tell of a loss, which loss was
# told, and the one 16002 without a loss that passes (the link's end of the
# wait, just as the link is back).
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import net_lab_check  # noqa: E402


def log(sent, got, gaps, failures=(), cut=(8000, 68000)):
    """A player's lines: `failures` are (at send, at ms, remote id)."""
    lines = ["two_players: cut at %d ms" % cut[0]]
    for at, ms, remote in failures:
        lines.append("two_players: 16002 at send %d, at %d ms" % (at, ms))
        lines.append("two_players: event 16002 with %d, result 15004" % remote)
    lines.append("two_players: cut over at %d ms, after %d ms" %
                 (cut[1], cut[1] - cut[0]))
    lines.append("two_players: sent up to %d, got up to %d, gaps %s" %
                 (sent, got, gaps))
    return "\n".join(lines) + "\n"


# (what, player 1's log, player 2's log, passes, the line that says why)
CASES = [
    ("no cut loss, no 16002", log(1290, 1290, "none"), log(1290, 1290, "none"),
     True, None),
    ("a loss the peer's 16002 told",
     log(1290, 1290, "none", [(623, 63700, 1002)]),
     log(1290, 1290, "80-620"), True, None),
    ("a loss no 16002 told", log(1290, 1290, "none"),
     log(1290, 1290, "80-620"), False, "player 2 never got reliable 80-620"),
    ("a loss past the last 16002",
     log(1290, 1290, "none", [(400, 45000, 1002)]),
     log(1290, 1290, "80-620"), False, "player 2 never got reliable 80-620"),
    ("the wait's end as the link is back, no loss",
     log(1290, 1290, "none", [(649, 68300, 1002)]),
     log(1290, 1290, "none"), True, "came as the link was back"),
    ("a 16002 while the link was still cut, no loss",
     log(1290, 1290, "none", [(649, 66000, 1002)]),
     log(1290, 1290, "none"), False, "player 2 got every reliable 0-648"),
    ("a 16002 long after the link was back, no loss",
     log(1290, 1290, "none", [(800, 80000, 1002)]),
     log(1290, 1290, "none"), False, "player 2 got every reliable 0-799"),
    ("a 16002 at the end of a short cut, no loss",
     log(1290, 1290, "none", [(140, 13100, 1002)], cut=(8000, 13000)),
     log(1290, 1290, "none", cut=(8000, 13000)), False,
     "player 2 got every reliable 0-139"),
    ("the path's own 16002, ids 0",
     log(1290, 1290, "none", [(623, 63700, 0)]),
     log(1290, 1290, "none"), True, None),
]


class CheckTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            one = os.path.join(folder, "player1.log")
            two = os.path.join(folder, "player2.log")
            for what, text1, text2, passes, why in CASES:
                with self.subTest(what):
                    with open(one, "w") as f:
                        f.write(text1)
                    with open(two, "w") as f:
                        f.write(text2)
                    failed, notes = net_lab_check.check(one, two)
                    self.assertEqual(not failed, passes, failed)
                    if why is not None:
                        self.assertTrue(any(why in line
                                            for line in failed + notes),
                                        (failed, notes))

    def test_a_player_without_a_summary_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            one = os.path.join(folder, "player1.log")
            two = os.path.join(folder, "player2.log")
            with open(one, "w") as f:
                f.write(log(1290, 1290, "none"))
            with open(two, "w") as f:
                f.write("two_players: cut at 8000 ms\n")
            failed, _ = net_lab_check.check(one, two)
            self.assertEqual(failed, ["net_lab: a player printed no summary"])


if __name__ == "__main__":
    unittest.main()
