#!/usr/bin/env python3
# What one player missed, the other's 16002 must have told: every sequence
# number that never came lies below the "at send" of one of its 16002s. And
# a 16002 of the peer's session tells of a real loss: of what was sent since
# the player's 16002 before it, the peer missed something (one that ends
# nothing sent, one for the whole path, with ids 0, and one after the last
# send, the peer's quit, tell of none). One doubt is the library's own: a
# 16002 at the end of the wait after 60 s of silence, come just as the link
# is back, may have been raised while the acknowledgements of what the peer
# had just got were on their way; such a one passes without a loss when it
# came at least 55 s into the cut (both bounds run from a datagram of the
# peer, or a heartbeat's answer, heard at most 5 s before it) and from half
# a second before the player saw the cut over (it looks at the file once a
# frame) to 5 s after.
#
#   net_lab_check.py PLAYER1_LOG PLAYER2_LOG
#
# Exit status 0 when every check holds, 1 with a line for each that does not.
import re, sys
def read(path):
    with open(path, errors="replace") as f:
        text = f.read()
    sent = re.findall(r"two_players: sent up to (\d+), got up to (\d+), gaps (\S+)", text)
    told, at, at_ms, cut = [], None, None, [None, None]
    for line in text.splitlines():
        m = re.search(r"two_players: cut (over )?at (\d+) ms", line)
        if m:
            cut[1 if m.group(1) else 0] = int(m.group(2))
            continue
        m = re.search(r"two_players: 16002 at send (\d+), at (\d+) ms", line)
        if m:
            at, at_ms = int(m.group(1)), int(m.group(2))
            continue
        m = re.search(r"two_players: event 16002 with (\d+), result", line)
        if m and at is not None:
            told.append((at, int(m.group(1)), at_ms))
            at = None
    return sent[-1] if sent else None, told, cut
def at_wait_end(ms, cut):
    cut_at, over_at = cut
    if cut_at is None or over_at is None:
        return False
    return ms >= cut_at + 55000 and over_at - 500 <= ms <= over_at + 5000
def missing_of(mine, peer_sent):
    missing = []
    if mine[2] != "none":
        for gap in mine[2].split(","):
            a, b = gap.split("-")
            missing.append((int(a), int(b)))
    if int(mine[1]) < peer_sent:
        missing.append((int(mine[1]), peer_sent - 1))
    return missing
def check(path1, path2):
    """The lines that tell what failed, none when every check holds, and the
    notes on what passed as the doubt above."""
    (one, told1, cut1), (two, told2, cut2) = read(path1), read(path2)
    if one is None or two is None:
        return ["net_lab: a player printed no summary"], []
    failed, notes = [], []
    for name, mine, peer, peer_told, peer_cut in (("1", one, two, told2, cut2),
                                                 ("2", two, one, told1, cut1)):
        peer_sent = int(peer[0])
        missing = missing_of(mine, peer_sent)
        for a, b in missing:
            if not any(k > b for k, _, _ in peer_told):
                failed.append("net_lab: player %s never got reliable %d-%d, "
                              "which its peer's sends answered 0, and no 16002 "
                              "told the peer" % (name, a, b))
        since = 0
        for at, remote, ms in peer_told:
            if remote == 0 or at <= since or at >= peer_sent:
                continue
            if not any(a < at and b >= since for a, b in missing):
                if at_wait_end(ms, peer_cut):
                    notes.append("net_lab: the 16002 at send %d (%d ms) came as "
                                 "the link was back, with player %s's "
                                 "acknowledgements on their way" % (at, ms, name))
                else:
                    failed.append("net_lab: the 16002 at send %d told player "
                                  "%s's peer of a loss, but player %s got every "
                                  "reliable %d-%d" % (at, name, name, since,
                                                      at - 1))
            since = at
    return failed, notes
if __name__ == "__main__":
    failed, notes = check(sys.argv[1], sys.argv[2])
    for line in notes + failed:
        print(line)
    sys.exit(1 if failed else 0)
