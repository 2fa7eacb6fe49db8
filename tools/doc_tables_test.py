"""Tests of doc_tables.py: how it reads contract comments and that a page
whose tables no longer match its header fails the check."""

import contextlib
import io
import pathlib
import shutil
import sys
import tempfile
import unittest
from unittest import mock

import doc_tables

ROOT = pathlib.Path(__file__).resolve().parent.parent


class AnsweredByTest(unittest.TestCase):

    def test_comment_forms(self):
        cases = [
            # The contract's own form.
            ("Finds the board. Answered by event 2201 "
             "kVelkEventLeaderboardReceived (velk_event::LeaderboardReceived; "
             "`does_exist` says so). Results: 0 posted.",
             "2201 `kVelkEventLeaderboardReceived` "
             "(`velk_event::LeaderboardReceived`)"),
            # An answering verb with the full name, sentence-initial.
            ("Opens the window. Event 21001 kVelkEventTextInputResult "
             "(velk_event::VelkTextInputResult) answers when it ends.",
             "21001 `kVelkEventTextInputResult` "
             "(`velk_event::VelkTextInputResult`)"),
            # An answering verb with the number only.
            ("Navigates to `new_url` (event 15008 answers).", "event 15008"),
            # What must come first names another call's event.
            ("The board's text. First: AsyncGetLeaderboard (event 2201). "
             "Results: 0.", "at once"),
            # An event named without saying that it answers.
            ("Copies the cached list (event 12010 says when it changed).",
             "at once"),
            ("The server's id, 0 before event 3002 succeeded.", "at once"),
            # A condition after the event stays with it; a note inside its
            # brackets does not.
            ("Stores them. Answered by event 2002 kVelkEventStatsStored "
             "(velk_event::Stored; a (nested) note) when anything was sent; "
             "the rest waits. Results: 0.",
             "2002 `kVelkEventStatsStored` (`velk_event::Stored`) when "
             "anything was sent; the rest waits"),
        ]
        for comment, expected in cases:
            with self.subTest(comment=comment):
                self.assertEqual(doc_tables.answered_by(comment), expected)

    def test_what_keeps_every_sentence_the_other_columns_do_not_give(self):
        rows = doc_tables.call_table([type("H", (), {"calls": [(
            "IVelkRoomHelper", "AsyncCreateRoom",
            "Creates a room. First: SignIn (event 1). Answered by event 10003 "
            "kVelkEventRoomCreated (velk_event::CreateRoomInfo). Null "
            "offline. Results: 0 posted.", True)]})()])
        self.assertEqual(
            rows[2].split(" | ")[1],
            "Creates a room. First: SignIn (event 1). Null offline.")

    def test_first_sentence_keeps_brackets_and_results_stop_at_their_end(self):
        comment = ("Opens a room (e.g. by its id. Or its name) at once. "
                   "Results: 0; kErrorInvalidParam (2) for a null output. "
                   "The event's result says more.")
        self.assertEqual(doc_tables.sentences(comment)[0],
                         "Opens a room (e.g. by its id. Or its name) at once.")
        self.assertEqual(doc_tables.results_of(comment),
                         "0; kErrorInvalidParam (2) for a null output")
        self.assertEqual(
            doc_tables.results_of("A new board, owned by the caller. "
                                  "`result`, when given, receives: 0 posted; "
                                  "kResultOfflineMode (8) offline."),
            "0 posted; kResultOfflineMode (8) offline")


HEADER = '''/// \\file
/// A service.
namespace velk {
/// The helper.
class IVelkThingHelper {
 public:
  /// Not called by the game.
  virtual ~IVelkThingHelper() = default;
  /// Fetches the thing.
  /// Answered by event 2201 kVelkEventLeaderboardReceived
  /// (velk_event::LeaderboardReceived). Results: 0 posted.
  virtual VelkResult AsyncFetch(const VelkString& user_data) = 0;
  /// The thing's name.
  virtual VelkString GetName() const = 0;
  VelkString undocumented_field;
};
namespace velk_event {
/// Answers IVelkThingHelper::AsyncFetch (event 2201). The library owns it;
/// it lives until the handler returns.
class ThingFetched : public VelkEvent<kVelkEventLeaderboardReceived> {};
}  // namespace velk_event
}  // namespace velk
'''


SANDBOX_SECTION = """## In the sandbox

- Run:

      $ velk_sandbox_run thing_example
      thing_example: done
"""


class PageCheckTest(unittest.TestCase):
    """A small tree of one header and one page, checked and rewritten."""

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        for sub in ("sdk/public", "sdk/common", "docs/services"):
            (self.root / sub).mkdir(parents=True)
        for common in ("velk_event_id.h", "velk_result.h"):
            shutil.copy(ROOT / "sdk/common" / common,
                        self.root / "sdk/common" / common)
        self.header = self.root / "sdk/public/velk_thing.h"
        self.header.write_text(HEADER)
        self.page = self.root / "docs/services/thing.md"
        self.page.write_text("# Thing\n\n%s\n|---|---|---|---|\n\ntext\n\n"
                             "%s\n|---|---|---|---|\n\n%s" %
                             (doc_tables.CALL_HEAD, doc_tables.EVENT_HEAD,
                              SANDBOX_SECTION))
        (self.root / "docs/codes-and-events.md").write_text(
            "# Codes\n%s\n%s\n" % (doc_tables.GENERATED_BEGIN,
                                   doc_tables.GENERATED_END))
        # A row, with a meaning and a cure, for every code.
        named, unnamed = doc_tables.read_result_codes(
            self.root / "sdk/common/velk_result.h")
        self.cures = self.root / doc_tables.CURES_PAGE
        self.cures.write_text(
            "# Troubleshooting\n\n%s\n\n| code | name | what it means | cure |\n"
            "|---|---|---|---|\n%s\n## Where logs go\n" % (
                doc_tables.CURES_SECTION,
                "".join("| %s | `%s` | what it is | what to do |\n" % (v, n)
                        for n, v in named + unnamed)))
        pages = {"thing.md": {"calls": ["velk_thing.h"],
                              "events": [("velk_thing.h", None)]}}
        patcher = mock.patch.object(doc_tables, "PAGES", pages)
        patcher.start()
        self.addCleanup(patcher.stop)

    def run_tool(self, *args):
        out, err = io.StringIO(), io.StringIO()
        argv = ["doc_tables.py", "--root", str(self.root), *args]
        with mock.patch.object(sys, "argv", argv), \
                contextlib.redirect_stdout(out), \
                contextlib.redirect_stderr(err):
            code = doc_tables.main()
        return code, out.getvalue() + err.getvalue()

    def test_written_tables_hold_the_calls_and_events(self):
        self.assertEqual(self.run_tool("--write")[0], 0)
        text = self.page.read_text()
        self.assertIn(
            "| `IVelkThingHelper::AsyncFetch` | Fetches the thing. | 2201 "
            "`kVelkEventLeaderboardReceived` (`velk_event::LeaderboardReceived`)"
            " | 0 posted |", text)
        self.assertIn("| `IVelkThingHelper::GetName` | The thing's name. | "
                      "at once |  |", text)
        self.assertNotIn("~IVelkThingHelper", text)
        self.assertNotIn("undocumented_field", text)
        # The owner sentence is said once above the table, not per row.
        self.assertIn("| 2201 | `kVelkEventLeaderboardReceived` | "
                      "`velk_event::ThingFetched` | Answers "
                      "IVelkThingHelper::AsyncFetch (event 2201). |", text)
        self.assertIn("text", text)
        self.assertIn("| 0 | `kSuccess` |",
                      (self.root / "docs/codes-and-events.md").read_text())
        self.assertEqual(self.run_tool("--check"), (0, ""))

    def test_changed_comment_fails_the_check_until_rewritten(self):
        self.run_tool("--write")
        self.header.write_text(HEADER.replace(
            "Results: 0 posted.",
            "Results: 0 posted; kResultOfflineMode (8) offline."))
        code, output = self.run_tool("--check")
        self.assertEqual(code, 1)
        self.assertIn("docs/services/thing.md", output)
        self.assertIn("+| `IVelkThingHelper::AsyncFetch` | Fetches the thing. "
                      "| 2201", output)
        self.assertIn("kResultOfflineMode (8) offline |", output)
        self.assertEqual(self.run_tool("--write")[0], 0)
        self.assertEqual(self.run_tool("--check")[0], 0)

    def test_call_answering_a_code_without_its_results_is_an_error(self):
        self.header.write_text(HEADER.replace(" Results: 0 posted.", ""))
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("thing.md: IVelkThingHelper::AsyncFetch",
                      str(raised.exception))
        # A call that takes another's codes names it; a getter of a value
        # (GetName) needs none.
        self.header.write_text(HEADER.replace("Results: 0 posted.",
                                              "Results as AsyncOther."))
        self.assertEqual(self.run_tool("--write")[0], 0)
        self.assertIn("| as AsyncOther |", self.page.read_text())

    def test_sandbox_section_without_a_run_is_an_error(self):
        for section in ("", "## In the sandbox\n\nThe seeds belong to the "
                        "sandbox programs.\n"):
            with self.subTest(section=section):
                text = self.page.read_text()
                self.page.write_text(text[:text.index("## In the sandbox")] +
                                     section)
                with self.assertRaises(SystemExit) as raised:
                    self.run_tool("--check")
                self.assertIn("thing.md", str(raised.exception))
                self.page.write_text(text)

    def test_code_without_a_cure_row_is_an_error(self):
        self.assertEqual(self.run_tool("--write")[0], 0)
        whole = self.cures.read_text()
        cases = [
            # The row left out.
            whole.replace("| 3021 | `kErrorRoomServerDirtyWord` | what it is "
                          "| what to do |\n", ""),
            # A row under the wrong number, or with nothing it means.
            whole.replace("| 3021 | `kErrorRoomServerDirtyWord` |",
                          "| 3022 | `kErrorRoomServerDirtyWord` |"),
            whole.replace("| 3021 | `kErrorRoomServerDirtyWord` | what it is |",
                          "| 3021 | `kErrorRoomServerDirtyWord` |  |"),
            # A row of another section does not count.
            whole.replace("| 3021 | `kErrorRoomServerDirtyWord` | what it is "
                          "| what to do |\n", "") +
            "| 3021 | `kErrorRoomServerDirtyWord` | what it is | what to do |\n",
        ]
        for text in cases:
            with self.subTest(text=text[-80:]):
                self.cures.write_text(text)
                with self.assertRaises(SystemExit) as raised:
                    self.run_tool("--check")
                self.assertIn("kErrorRoomServerDirtyWord (3021)",
                              str(raised.exception))
                self.assertNotIn("kErrorRoomServerRoomFull",
                                 str(raised.exception))
        # One row may give several codes, name by name.
        self.cures.write_text(whole.replace(
            "| 3021 | `kErrorRoomServerDirtyWord` | what it is | what to do |\n"
            "| 3022 | `kErrorRoomServerNoPermission` |",
            "| 3021, 3022 | `kErrorRoomServerDirtyWord`, "
            "`kErrorRoomServerNoPermission` |"))
        self.assertEqual(self.run_tool("--check"), (0, ""))
        self.cures.write_text("# Troubleshooting\n")
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn(doc_tables.CURES_SECTION, str(raised.exception))

    def test_code_a_service_header_declares_needs_a_cure_row(self):
        self.assertEqual(self.run_tool("--write")[0], 0)
        # Both forms a header declares a code in; an event id is no code.
        self.header.write_text(HEADER.replace("namespace velk {\n", (
            "namespace velk {\n"
            "inline constexpr VelkResult kErrorThingGone =\n"
            "    static_cast<VelkResult>(26001);\n"
            "inline constexpr int32_t kResultThingBusy = 26002;\n"
            "inline constexpr int32_t kVelkEventThingSynced = 26003;\n"), 1))
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("kErrorThingGone (26001)", str(raised.exception))
        self.assertIn("kResultThingBusy (26002)", str(raised.exception))
        self.assertNotIn("kVelkEventThingSynced", str(raised.exception))
        whole = self.cures.read_text()
        self.cures.write_text(whole.replace(
            "\n## Where logs go",
            "| 26001, 26002 | `kErrorThingGone`, `kResultThingBusy` | gone "
            "| fetch again |\n\n## Where logs go"))
        self.assertEqual(self.run_tool("--write")[0], 0)  # the new event id
        self.assertEqual(self.run_tool("--check"), (0, ""))

    def test_event_of_unknown_id_is_an_error(self):
        self.header.write_text(HEADER.replace(
            "VelkEvent<kVelkEventLeaderboardReceived>",
            "VelkEvent<kVelkEventNoSuchThing>"))
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("kVelkEventNoSuchThing", str(raised.exception))

    def test_header_of_no_page_is_an_error(self):
        (self.root / "sdk/public/velk_other.h").write_text(HEADER)
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("velk_other.h", str(raised.exception))

    def test_page_of_no_entry_is_an_error(self):
        (self.root / "docs/services/other.md").write_text("# Other\n")
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("other.md", str(raised.exception))

    def test_page_without_its_table_is_an_error(self):
        self.page.write_text("# Thing\n\nno tables\n")
        with self.assertRaises(SystemExit) as raised:
            self.run_tool("--check")
        self.assertIn("thing.md", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
