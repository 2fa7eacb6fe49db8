#!/usr/bin/env python3
"""Keeps the generated tables of docs/ in step with the public headers.

The call and event tables of each page in docs/services/ and the tables of
docs/codes-and-events.md are made from the headers' `///` contract comments,
sdk/common/velk_event_id.h and sdk/common/velk_result.h. A header comment is
the one source: change it, then run

    tools/doc_tables.py --write

The default, --check, changes nothing and fails (exit 1, a diff per page)
when a page's tables differ from what the headers say. Both modes also fail
when a code of sdk/common/velk_result.h or of a service header in sdk/public
has no row, with what it means and its cure, in the tables of
docs/troubleshooting.md, which are written by hand.
"""

import argparse
import difflib
import pathlib
import re
import sys

# Which headers each service page covers. `calls` are the headers whose
# classes give the call table; `events` the headers whose event classes give
# the event table, with the ids to keep where a header is shared by services.
PAGES = {
    "achievements.md": {"calls": ["velk_achievement.h"],
                        "events": [("velk_achievement.h", None)]},
    "assets.md": {"calls": ["velk_assets.h", "velk_assets_types.h"],
                  "events": [("velk_assets.h", None),
                             ("velk_assets_types.h", None)]},
    "browser-and-overlay.md": {
        "calls": ["velk_browser.h", "velk_floating_window.h",
                  "velk_floating_window_types.h", "velk_text_input.h",
                  "velk_ime_helper.h"],
        "events": [("velk_browser.h", None),
                   ("velk_floating_window.h", None),
                   ("velk_floating_window_types.h", None),
                   ("velk_text_input.h", None), ("velk_ime_helper.h", None),
                   ("velk_browser_dlc_types.h", (15001, 15010)),
                   ("velk_services_types.h", (21001, 22001))]},
    "dlc.md": {"calls": ["velk_dlc.h", "velk_browser_dlc_types.h"],
               "events": [("velk_dlc.h", None),
                          ("velk_browser_dlc_types.h", (17001, 17999))]},
    "friends-and-users.md": {
        "calls": ["velk_friends.h", "velk_friends_types.h", "velk_users.h",
                  "velk_users_types.h", "velk_enums.h"],
        "events": [("velk_friends.h", None),
                   ("velk_friends_types.h", (12000, 12999)),
                   ("velk_users.h", None), ("velk_users_types.h", None),
                   ("velk_enums.h", None)]},
    "game-servers.md": {
        "calls": ["velk_game_server.h", "velk_game_server_types.h"],
        "events": [("velk_game_server.h", None),
                   ("velk_game_server_types.h", None)]},
    "http.md": {"calls": ["velk_http_session.h"],
                "events": [("velk_http_session.h", None),
                           ("velk_services_types.h", (23001, 23001))]},
    "in-game-purchase.md": {
        "calls": ["velk_in_game_purchase.h", "velk_purchase_types.h",
                  "velk_store_window_events.h"],
        "events": [("velk_in_game_purchase.h", None),
                   ("velk_purchase_types.h", None),
                   ("velk_store_window_events.h", None)]},
    "leaderboards.md": {
        "calls": ["velk_leaderboard.h", "velk_leaderboard_types.h"],
        "events": [("velk_leaderboard.h", None),
                   ("velk_leaderboard_types.h", None)]},
    "network.md": {
        "calls": ["velk_network.h", "velk_network_events.h",
                  "velk_network_types.h"],
        "events": [("velk_network.h", None), ("velk_network_events.h", None),
                   ("velk_network_types.h", None)]},
    "player.md": {"calls": ["velk_player.h", "velk_player_events.h"],
                  "events": [("velk_player.h", None),
                             ("velk_player_events.h", None),
                             ("velk_friends_types.h", (13001, 13001))]},
    "rooms-zones-groups.md": {
        "calls": ["velk_room.h", "velk_room_types.h", "velk_zone.h",
                  "velk_zone_server.h", "velk_group_chat.h"],
        "events": [("velk_room.h", None), ("velk_room_types.h", None),
                   ("velk_zone.h", None), ("velk_zone_server.h", None),
                   ("velk_group_chat.h", None),
                   ("velk_services_types.h", (26001, 26999))]},
    "screenshots.md": {"calls": ["velk_screenshot.h"],
                       "events": [("velk_screenshot.h", None),
                                  ("velk_space_work_types.h",
                                   (18001, 18003))]},
    "small-objects-and-streams.md": {
        "calls": ["velk_small_object.h", "velk_services_types.h"],
        "events": [("velk_small_object.h", None),
                   ("velk_services_types.h", (24001, 24999))]},
    "statistics.md": {"calls": ["velk_statistic.h"],
                      "events": [("velk_statistic.h", None)]},
    "storage.md": {"calls": ["velk_storage.h", "velk_storage_types.h"],
                   "events": [("velk_storage.h", None),
                              ("velk_storage_types.h", None)]},
    "user-space.md": {
        "calls": ["velk_user_space.h", "velk_space_work.h",
                  "velk_space_work_types.h", "velk_enums.h"],
        "events": [("velk_user_space.h", None), ("velk_space_work.h", None),
                   ("velk_space_work_types.h", (4000, 5999)),
                   ("velk_space_work_types.h", (205001, 205999)),
                   ("velk_enums.h", None)]},
    "utilities.md": {
        "calls": ["velk_utils.h", "velk_game.h", "velk_apps.h",
                  "velk_system.h", "velk_system_events.h"],
        "events": [("velk_utils.h", None), ("velk_game.h", None),
                   ("velk_apps.h", None), ("velk_system.h", None),
                   ("velk_system_events.h", None)]},
    "voice.md": {"calls": ["velk_voice.h", "velk_voice_types.h"],
                 "events": [("velk_voice.h", None),
                            ("velk_voice_types.h", None)]},
}

# Headers no service page covers: the entry points and the factory, which
# getting-started.md and the reference tell.
NOT_ON_A_PAGE = {"velk_sdk.h", "velk_factory.h"}

CALL_HEAD = ("| call | what it does | answered by (event id, constant, class) "
             "| result codes |")
EVENT_HEAD = "| id | constant | class | raised by |"
# The sentence every event class ends with; the page says it once above the
# table instead of once a row.
OWNER_SENTENCE = re.compile(
    r"\s*The library owns it; it lives until the handler returns\.")
# "event 2201 kVelkEventLeaderboardReceived (velk_event::LeaderboardReceived"
# names an event in full; "event 15008" by its number only.
EVENT_FULL = re.compile(r"\b[Ee]vents? (\d+) (k\w+)\s+\((velk_event::\w+)")
EVENT_BARE = re.compile(r"\bevents? (\d+)\b", re.IGNORECASE)
# A sentence that says an event answers the call, rather than naming one.
ANSWER_VERB = re.compile(r"\b(?:answers?|follows|carries|fires|reach(?:es)?)\b")
CLASS_START = re.compile(r"^(?:class|struct)\s+(\w+)\b(.*)$")
# A call whose return value is a result code, whose row must give them.
CODE_RETURN = re.compile(r"\bVelkResult\b")
MEMBER = re.compile(r"^(?:virtual\s+)?(?:static\s+)?[\w:<>,\s\*&]*?"
                    r"\b(~?\w+)\s*\(")


def sentences(text):
    """Splits at a full stop followed by a space, outside brackets."""
    out, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch in "([":
            depth += 1
        elif ch in ")]":
            depth = max(0, depth - 1)
        elif ch == "." and depth == 0 and (i + 1 == len(text) or
                                           text[i + 1] == " "):
            out.append(text[start:i + 1].strip())
            start = i + 1
    if text[start:].strip():
        out.append(text[start:].strip())
    return out


# Where the codes begin: "Results:", or for a call that hands out an object,
# what its `result` output receives.
RESULTS = re.compile(r"Results:|`result`,? when given, receives:")
# A call whose codes are another's: "Results as SetStatValue." The cell says
# "as SetStatValue".
RESULTS_AS = re.compile(r"\b[Rr]esults (as [^.;]+)")


def results_of(comment):
    """The sentence of the codes, without its full stop."""
    found = RESULTS.search(comment)
    if not found:
        same = RESULTS_AS.search(comment)
        return same.group(1).strip() if same else ""
    text = sentences(comment[found.end():].strip())[0]
    return text[:-1] if text.endswith(".") else text


def answered_by(comment):
    """The event that answers a call, from its comment, or "at once"."""
    told = sentences(comment)
    # "Answered by ..." says it outright; otherwise a sentence with an
    # answering verb. What must come first names other calls' events.
    candidates = [s for s in told if s.startswith("Answered by")] + [
        s for s in told
        if not s.startswith("First:") and ANSWER_VERB.search(s)]
    for sentence in candidates:
        full = EVENT_FULL.search(sentence)
        if full:
            named = "%s `%s` (`%s`)" % full.groups()
            # What follows the event in its own sentence is a condition of
            # it ("when anything was sent"), which the row keeps.
            rest, depth, close = sentence[full.end():], 1, -1
            for i, ch in enumerate(rest):
                depth += {"(": 1, ")": -1}.get(ch, 0)
                if depth == 0:
                    close = i
                    break
            rest = rest[close + 1:].strip() if close >= 0 else ""
            rest = rest[:-1] if rest.endswith(".") else rest
            if sentence.startswith("Answered by") and rest:
                gap = "" if rest[0] in ";," else " "
                return "%s%s%s" % (named, gap, cell(rest))
            return named
        bare = EVENT_BARE.search(sentence)
        if bare:
            return "event %s" % bare.group(1)
    return "at once"


class Header:
    """The documented members and event classes of one public header."""

    def __init__(self, path):
        self.calls = []   # (class, method, comment, returns a code)
        self.events = []  # (class, constant, comment)
        self._parse(path.read_text().splitlines())

    def _parse(self, lines):
        comment, scopes, pending_class = [], [], None
        i = 0
        while i < len(lines):
            line = lines[i].strip()
            i += 1
            if line.startswith("///"):
                text = line[3:].strip()
                if text.startswith("\\file"):
                    continue
                comment.append(text)
                continue
            if not line or line.startswith("//") or line.startswith("#"):
                comment = [] if not line.startswith("//") else comment
                continue
            match = CLASS_START.match(line)
            # A forward declaration ends with ";" before any brace.
            if match and not (line.endswith(";") and "{" not in line):
                # A class head may run over several lines up to its brace.
                head = line
                while "{" not in head and i < len(lines):
                    head += " " + lines[i].strip()
                    i += 1
                event = re.search(r"VelkEvent<\s*(\w+)\s*>", head)
                name = match.group(1)
                if event:
                    self.events.append((name, event.group(1),
                                        " ".join(comment)))
                scopes.append(name)
                comment = []
                if head.rstrip().endswith("};"):
                    scopes.pop()
                continue
            if line.startswith("namespace") or line.startswith("enum"):
                scopes.append(None)
                comment = []
                if line.endswith("};") or line.endswith("}"):
                    scopes.pop()
                continue
            if line.startswith("}"):
                if scopes:
                    scopes.pop()
                comment = []
                continue
            in_class = scopes and scopes[-1] is not None
            member = MEMBER.match(line)
            if in_class and member and comment:
                name = member.group(1)
                # Destructors and the event classes' constructors are no
                # calls a game makes.
                if not name.startswith("~") and name not in (
                        "operator", scopes[-1]):
                    returns = line[:member.start(1)]
                    self.calls.append((scopes[-1], name, " ".join(comment),
                                       CODE_RETURN.search(returns) is not
                                       None))
            if line.endswith("{") and "(" in line:
                # An inline body: skip to its end.
                depth = line.count("{") - line.count("}")
                while depth > 0 and i < len(lines):
                    depth += lines[i].count("{") - lines[i].count("}")
                    i += 1
            comment = []


def read_event_ids(root):
    """The public ids, and the internal ones some public headers declare."""
    ids = {name: int(value) for name, value in re.findall(
        r"^\s*(k\w+)\s*=\s*(\d+),",
        (root / "sdk/common/velk_event_id.h").read_text(), re.M)}
    for header in sorted((root / "sdk/public").glob("*.h")):
        ids.update((name, int(value)) for name, value in re.findall(
            r"inline constexpr int32_t (k\w*Event\w*) = (\d+);",
            header.read_text()))
    return ids


def read_result_codes(path):
    """The named codes of the X-list, and the unnamed constants after it."""
    text = path.read_text()
    named = re.findall(r"X\((k\w+), (-?\d+)\)", text)
    unnamed = re.findall(r"inline constexpr int32_t (k\w+) = (-?\d+);", text)
    return named, unnamed


def cell(text):
    return text.replace("|", "\\|")


def call_table(headers):
    rows = [CALL_HEAD, "|---|---|---|---|"]
    for header in headers:
        for cls, method, comment, _ in header.calls:
            # Every sentence but the ones the other columns give: a later
            # one may state a condition ("Null offline ...").
            what = " ".join(
                s for s in sentences(comment)
                if not s.startswith("Answered by") and
                not RESULTS.match(s) and not RESULTS_AS.match(s))
            rows.append("| `%s::%s` | %s | %s | %s |" % (
                cls, method, cell(what), answered_by(comment),
                cell(results_of(comment))))
    return rows


def event_table(sources, event_ids):
    rows = [EVENT_HEAD, "|---|---|---|---|"]
    for header, keep in sources:
        for cls, constant, comment in header.events:
            number = event_ids.get(constant)
            if number is None:
                raise SystemExit("%s names %s, which has no id" %
                                 (cls, constant))
            if keep and not keep[0] <= number <= keep[1]:
                continue
            rows.append("| %d | `%s` | `velk_event::%s` | %s |" % (
                number, constant, cls, cell(OWNER_SENTENCE.sub("", comment))))
    return rows


def missing_results(headers):
    """The calls that answer a code but whose comment gives none."""
    return ["%s::%s" % (cls, method) for header in headers
            for cls, method, comment, returns_code in header.calls
            if returns_code and not results_of(comment)]


def replace_table(text, head, rows, page):
    lines = text.split("\n")
    try:
        start = lines.index(head)
    except ValueError:
        raise SystemExit("%s: no table headed %r" % (page, head))
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return "\n".join(lines[:start] + rows + lines[end:])


def codes_page(root, event_ids):
    named, unnamed = read_result_codes(root / "sdk/common/velk_result.h")
    rows = ["| code | name |", "|---|---|"]
    rows += ["| %s | `%s` |" % (value, name) for name, value in named]
    rows.append("")
    rows += ["| code | constant |", "|---|---|"]
    rows += ["| %s | `%s` |" % (value, name) for name, value in unnamed]
    rows.append("")
    rows += ["| id | constant |", "|---|---|"]
    rows += ["| %d | `%s` |" % (number, name) for name, number in sorted(
        event_ids.items(), key=lambda item: item[1])]
    return rows


GENERATED_BEGIN = "<!-- generated by tools/doc_tables.py: edit the headers -->"
GENERATED_END = "<!-- end of generated tables -->"


def replace_generated(text, rows, page):
    try:
        start = text.index(GENERATED_BEGIN) + len(GENERATED_BEGIN)
        end = text.index(GENERATED_END, start)
    except ValueError:
        raise SystemExit("%s: no generated block" % page)
    return text[:start] + "\n" + "\n".join(rows) + "\n" + text[end:]


# Each page's "In the sandbox" section shows a run of its example: a command
# line of velk_sandbox_run, indented as a block, with what it prints. The
# pages listed here have theirs still being written.
SANDBOX_RUN = re.compile(r"^ {4,}\$ velk_sandbox_run .+\n {4,}\S", re.M)
SANDBOX_SECTION_PENDING = {"network.md", "voice.md", "browser-and-overlay.md"}


def pages_without_a_sandbox_run(root):
    """The service pages whose "In the sandbox" section shows no run."""
    missing = []
    for path in sorted((root / "docs/services").glob("*.md")):
        if path.name in SANDBOX_SECTION_PENDING:
            continue
        found = re.search(r"^## In the sandbox\n(.*?)(?=^## |\Z)",
                          path.read_text(), re.S | re.M)
        if not found or not SANDBOX_RUN.search(found.group(1)):
            missing.append(path.name)
    return missing


# docs/troubleshooting.md gives every result code a row, by hand, in the
# tables of this section: "| code | name | what it means | cure |", where a row
# may name several codes ("| 10013, 10014 | `kA`, `kB` | ...").
CURES_PAGE = "docs/troubleshooting.md"
CURES_SECTION = "## Failure codes a game meets, and their cures"


def read_service_codes(public):
    """The result codes a service header declares beside velk_result.h's."""
    codes = []
    for path in sorted(public.glob("*.h")):
        text = path.read_text()
        # A VelkResult constant is a code whatever its name; a plain
        # integer only when named as one (event ids are integers too).
        codes += re.findall(
            r"inline constexpr VelkResult (k\w+) =\s*"
            r"static_cast<VelkResult>\((-?\d+)\);", text)
        codes += re.findall(
            r"inline constexpr int32_t (k(?:Result|Error)\w+) = (-?\d+);",
            text)
    return codes


def codes_without_a_cure(root):
    """The codes of velk_result.h and of the service headers that no row of
    the cures section gives."""
    named, unnamed = read_result_codes(root / "sdk/common/velk_result.h")
    unnamed = unnamed + read_service_codes(root / "sdk/public")
    text = (root / CURES_PAGE).read_text()
    found = re.search(r"^%s\n(.*?)(?=^## |\Z)" % re.escape(CURES_SECTION), text,
                      re.S | re.M)
    if not found:
        raise SystemExit("%s: no section %r" % (CURES_PAGE, CURES_SECTION))
    given = set()
    for line in found.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 4 or not cells[2]:
            continue
        codes = re.findall(r"-?\d+", cells[0])
        names = re.findall(r"`(k\w+)`", cells[1])
        # A row counts only when its codes and names pair up one to one.
        if codes and len(codes) == len(names):
            given.update(zip(names, codes))
    return ["%s (%s)" % (name, value) for name, value in named + unnamed
            if (name, value) not in given]


def expected_pages(root):
    public = root / "sdk/public"
    event_ids = read_event_ids(root)
    parsed = {}

    def header(name):
        if name not in parsed:
            parsed[name] = Header(public / name)
        return parsed[name]

    covered = {h for spec in PAGES.values() for h in spec["calls"]} | {
        h for spec in PAGES.values() for h, _ in spec["events"]}
    for path in sorted(public.glob("*.h")):
        if path.name in covered or path.name in NOT_ON_A_PAGE:
            continue
        if header(path.name).calls or header(path.name).events:
            raise SystemExit("%s has calls or events no page of PAGES in "
                             "tools/doc_tables.py covers" % path.name)
    for path in sorted((root / "docs/services").glob("*.md")):
        if path.name not in PAGES:
            raise SystemExit("docs/services/%s has no entry in PAGES of "
                             "tools/doc_tables.py" % path.name)
    pages = {}
    silent = []
    for page, spec in PAGES.items():
        silent += ["%s: %s" % (page, call) for call in
                   missing_results([header(h) for h in spec["calls"]])]
        path = root / "docs/services" / page
        text = path.read_text()
        text = replace_table(text, CALL_HEAD,
                             call_table([header(h) for h in spec["calls"]]),
                             page)
        text = replace_table(text, EVENT_HEAD, event_table(
            [(header(h), keep) for h, keep in spec["events"]], event_ids),
            page)
        pages[path] = text
    runless = pages_without_a_sandbox_run(root)
    if runless:
        raise SystemExit("pages whose \"In the sandbox\" section shows no "
                         "\"$ velk_sandbox_run ...\" run with its output: " +
                         ", ".join(runless))
    if silent:
        raise SystemExit("calls that answer a code but whose comment has no "
                         "\"Results:\" line:\n  " + "\n  ".join(silent))
    uncured = codes_without_a_cure(root)
    if uncured:
        raise SystemExit("result codes of sdk/common/velk_result.h or "
                         "sdk/public without a "
                         "row (code, name, what it means, cure) in %r of %s:"
                         "\n  %s" % (CURES_SECTION, CURES_PAGE,
                                      "\n  ".join(uncured)))
    path = root / "docs/codes-and-events.md"
    pages[path] = replace_generated(path.read_text(),
                                    codes_page(root, event_ids), path.name)
    return pages


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the source tree (default: this one)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="fail when a page differs (the default)")
    mode.add_argument("--write", action="store_true",
                      help="rewrite the pages' tables from the headers")
    args = parser.parse_args()
    stale = 0
    for path, text in expected_pages(args.root).items():
        current = path.read_text()
        if current == text:
            continue
        if args.write:
            path.write_text(text)
            print("rewrote %s" % path.relative_to(args.root))
            continue
        stale += 1
        sys.stdout.writelines(difflib.unified_diff(
            current.splitlines(True), text.splitlines(True),
            str(path.relative_to(args.root)), "from the headers"))
    if stale:
        print("%d page(s) differ from the header comments: run "
              "tools/doc_tables.py --write" % stale, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
