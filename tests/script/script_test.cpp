#include "script/script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pc::script;
using pc::bios::KeyStroke;

Point poll(PollKind kind) {
    Point p;
    p.poll = kind;
    return p;
}

Point counted(Point::Kind kind, std::uint64_t n) {
    Point p;
    p.kind = kind;
    p.count = n;
    return p;
}

Point label(const std::string& name, std::int64_t offset = 0) {
    Point p;
    p.kind = Point::Kind::AtLabel;
    p.label = name;
    p.label_offset = offset;
    return p;
}

Point shows(const std::string& text) {
    Point p;
    p.kind = Point::Kind::ScreenShows;
    p.text = text;
    return p;
}

KeyStroke named(const char* name) {
    const auto k = pc::bios::key_named(name);
    if (!k) throw std::invalid_argument(std::string("test uses an unknown key ") + name);
    return *k;
}

KeyStroke raw(std::uint16_t word) {
    KeyStroke k;
    k.kind = KeyStroke::Kind::Raw;
    k.word = word;
    return k;
}

Keys keys(std::initializer_list<const char*> names) {
    Keys k;
    for (const char* n : names) k.keys.push_back(named(n));
    return k;
}

Expect expect(Expect::Kind kind, const std::string& text, int row = 0, int column = 0) {
    return Expect{kind, row, column, text};
}

Step only_step(const std::string& line) {
    const Script s = parse(line);
    if (s.steps.size() != 1) throw std::logic_error("expected one step from: " + line);
    return s.steps[0];
}

struct ValidLine {
    std::string line;
    Point point;
    std::vector<Action> actions;
};

const std::vector<ValidLine>& valid_lines() {
    static const std::vector<ValidLine> cases{
        {"key a", poll(PollKind::Keyboard), {keys({"a"})}},
        {"  KEY   Ctrl+C  Enter   # and a comment", poll(PollKind::Keyboard), {keys({"Ctrl+C", "Enter"})}},
        {"key Ctrl+, Ctrl+# : \"", poll(PollKind::Keyboard), {keys({"Ctrl+,", "Ctrl+#", ":", "\""})}},
        {"key Alt+155 F1", poll(PollKind::Keyboard), {keys({"Alt+155", "F1"})}},
        {"type \"Hi!\\n\"", poll(PollKind::Keyboard), {keys({"H", "i", "!", "Enter"})}},
        {"type \"né\\x01\"", poll(PollKind::Keyboard), {keys({"n", "Alt+130", "Ctrl+A"})}},
        {"ctrl-c", poll(PollKind::Keyboard), {keys({"Ctrl+C"})}},
        {"Ctrl-Break", poll(PollKind::Keyboard), {keys({"Ctrl+Break"})}},
        {"break", poll(PollKind::Keyboard), {keys({"Ctrl+Break"})}},
        {"raw 48 00", poll(PollKind::Keyboard), {Keys{{raw(0x4800)}}}},
        {"raw 0x3B 0h", poll(PollKind::Keyboard), {Keys{{raw(0x3B00)}}}},
        {"key a, raw e0 0d, type \"b\", ctrl-c",
         poll(PollKind::Keyboard),
         {Keys{{named("a"), raw(0xE00D), named("b"), named("Ctrl+C")}}}},
        {"mouse move 320 -8", poll(PollKind::Mouse), {MouseMove{320, -8}}},
        {"mouse press left right, mouse move 0x10 1", poll(PollKind::Mouse), {MouseButtons{3, true}, MouseMove{16, 1}}},
        {"mouse release middle", poll(PollKind::Mouse), {MouseButtons{4, false}}},
        {"Mouse Release ALL", poll(PollKind::Mouse), {MouseButtons{7, false}}},
        {"printer paper-out", poll(PollKind::Printer), {SetPrinter{pc::PrinterState::PaperOut}}},
        {"printer OFFLINE", poll(PollKind::Printer), {SetPrinter{pc::PrinterState::Offline}}},
        {"expect screen contains \"Done\"", poll(PollKind::Any), {expect(Expect::Kind::ScreenContains, "Done")}},
        {"expect row 3 is \"Total:  5   \"", poll(PollKind::Any), {expect(Expect::Kind::RowIs, "Total:  5", 3)}},
        {"expect row 5 is \"\"", poll(PollKind::Any), {expect(Expect::Kind::RowIs, "", 5)}},
        {"expect row 18h contains \"│ é\"", poll(PollKind::Any), {expect(Expect::Kind::RowContains, "\xB3 \x82", 24)}},
        {"expect cursor 24 79", poll(PollKind::Any), {expect(Expect::Kind::Cursor, "", 24, 79)}},
        {"expect output contains \"a\\\"b\\\\c\\x41\\r\\n\"",
         poll(PollKind::Any),
         {expect(Expect::Kind::OutputContains, "a\"b\\cA\r\n")}},
        {"expect screen contains \"x\", stop",
         poll(PollKind::Any),
         {expect(Expect::Kind::ScreenContains, "x"), Stop{}}},
        {"stop", poll(PollKind::Any), {Stop{}}},
        {"at poll: key a", poll(PollKind::Keyboard), {keys({"a"})}},
        {"at keyboard poll : key a", poll(PollKind::Keyboard), {keys({"a"})}},
        {"at mouse poll: key a", poll(PollKind::Mouse), {keys({"a"})}},
        {"at printer call: printer ready", poll(PollKind::Printer), {SetPrinter{pc::PrinterState::Ready}}},
        {"at any poll: key a, mouse move 1 2", poll(PollKind::Any), {keys({"a"}), MouseMove{1, 2}}},
        {"after 1000 instructions: key a", counted(Point::Kind::AfterInstructions, 1000), {keys({"a"})}},
        {"after 1 instruction: key a", counted(Point::Kind::AfterInstructions, 1), {keys({"a"})}},
        {"at instruction 123456:key Esc", counted(Point::Kind::AtInstruction, 123456), {keys({"Esc"})}},
        {"after 0x10 ticks: stop", counted(Point::Kind::AfterTicks, 16), {Stop{}}},
        {"at tick 18: expect cursor 0 0", counted(Point::Kind::AtTick, 18), {expect(Expect::Kind::Cursor, "")}},
        {"after 80 printed: printer offline",
         counted(Point::Kind::AfterPrinted, 80),
         {SetPrinter{pc::PrinterState::Offline}}},
        {"at label break_trap: ctrl-break", label("break_trap"), {keys({"Ctrl+Break"})}},
        {"AT LABEL Main.Loop+0x10: key a", label("Main.Loop", 16), {keys({"a"})}},
        {"at label crit_keys - 2 : key a", label("crit_keys", -2), {keys({"a"})}},
        {"when screen shows \"Name?\": type \"Ada\", key Enter", shows("Name?"), {keys({"A", "d", "a", "Enter"})}},
        {"When Screen Shows \"╔═\": stop", shows("\xC9\xCD"), {Stop{}}},
    };
    return cases;
}

TEST(ScriptParse, ValidLinesGiveTheirSteps) {
    for (const ValidLine& c : valid_lines()) {
        SCOPED_TRACE(c.line);
        const Step step = only_step(c.line);
        EXPECT_EQ(step.line, 1);
        EXPECT_EQ(step.point, c.point);
        EXPECT_EQ(step.actions, c.actions);
    }
}

TEST(ScriptParse, FormattedStepsParseBackToThemselves) {
    for (const ValidLine& c : valid_lines()) {
        const Step step = only_step(c.line);
        const std::string formatted = format_step(step);
        SCOPED_TRACE(c.line + "  ->  " + formatted);
        const Step again = only_step(formatted);
        EXPECT_EQ(again.point, step.point);
        EXPECT_EQ(again.actions, step.actions);
    }
}

TEST(ScriptParse, FormatWritesTheCanonicalLine) {
    const struct {
        const char* line;
        const char* formatted;
    } cases[] = {
        {"AT  poll :  KEY ctrl+c escape", "key Ctrl+C Esc"},
        {"at mouse poll: type \"a,#B\"", "at mouse poll: key a, type \",\", type \"#\", key B"},
        {"raw 48h 0x0", "raw 48 00"},
        {"expect row 3 is \"é\\x00\\xff\\t\"", "expect row 3 is \"é\\x00\\xFF\\t\""},
        {"at label main-2: mouse release left right middle", "at label main-2: mouse release all"},
        {"after 0x10 ticks: stop", "after 16 ticks: stop"},
        {"when screen shows \"Name?\": type \"Al\\r\"", "when screen shows \"Name?\": key A l Enter"},
        {"at any poll: expect cursor 1 2", "expect cursor 1 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_step(only_step(c.line)), c.formatted) << c.line;
}

TEST(ScriptParse, FormatRefusesStepsTheLanguageCannotWrite) {
    EXPECT_THROW(format_step(Step{1, poll(PollKind::Keyboard), {}}), std::invalid_argument);
    EXPECT_THROW(format_step(Step{1, poll(PollKind::Keyboard), {Keys{}}}), std::invalid_argument);
    EXPECT_THROW(format_step(Step{1, poll(PollKind::Mouse), {MouseButtons{0, true}}}), std::invalid_argument);
}

struct InvalidScript {
    std::string text;
    std::string error;
};

TEST(ScriptParse, MistakesAreReportedWithTheirLine) {
    const InvalidScript cases[] = {
        {"kye a", "line 1: unknown action \"kye\" (did you mean key?)"},
        {"key a\n\n  Kye b", "line 3: unknown action \"Kye\" (did you mean key?)"},
        {"Enter", "line 1: unknown action \"Enter\"; to press that key, write key Enter"},
        {"key Ctlr+C", "line 1: unknown key \"Ctlr+C\" (did you mean Ctrl+C?)"},
        {"key a Entr", "line 1: unknown key \"Entr\" (did you mean Enter?)"},
        {"key Shfit+Tab", "line 1: unknown key \"Shfit+Tab\" (did you mean Shift+Tab?)"},
        {"key F13", "line 1: unknown key \"F13\""},
        {"key Alt+256", "line 1: \"Alt+256\" is out of range: the code typed with Alt on the keypad is 0-255"},
        {"key", "line 1: key needs at least one key name, as in key Enter"},
        {"key raw 48 00", "line 1: \"raw\" is not a key; raw SS CC is an action of its own"},
        {"key \"abc\"", "line 1: unknown key \"\"abc\"\"; to type text, write type \"...\""},
        {"type hello", "line 1: type needs text in double quotes, found \"hello\""},
        {"type \"hello", "line 1: missing closing quote"},
        {"type \"\"", "line 1: type needs some text between the quotes"},
        {"type \"5€\"", "line 1: the PC has no character for \"€\" (U+20AC)"},
        {"type \"\\q\"", "line 1: unknown escape \"\\q\" in a string (known: \\\" \\\\ \\n \\r \\t \\xHH)"},
        {"type \"\\x4\"", "line 1: \\x needs two hex digits, as in \\x1B"},
        {"after 12x ticks: key a", "line 1: bad number \"12x\" for after"},
        {"after 99999999999999999999 ticks: key a", "line 1: number \"99999999999999999999\" is too big"},
        {"after 5 tiks: key a",
         "line 1: expected instructions, ticks or printed after \"after 5\", found \"tiks\" (did you mean ticks?)"},
        {"after ticks: key a", "line 1: bad number \"ticks\" for after"},
        {"at pol: key a",
         "line 1: expected poll, keyboard, mouse, printer, any, instruction, tick or label after \"at\", found \"pol\" "
         "(did you mean poll?)"},
        {"at mouse: key a", "line 1: expected poll after \"at mouse\", found \":\""},
        {"at poll key a", "line 1: expected \":\" after the point, found \"key\""},
        {"soon: key a", "line 1: unknown point \"soon\"; a point starts with at, after or when"},
        {"aftr 5 ticks: key a",
         "line 1: unknown point \"aftr\"; a point starts with at, after or when (did you mean after?)"},
        {"at label 9abc: key a", "line 1: at label needs a label name such as main or main+10, found \"9abc\""},
        {"at label main*2: key a", "line 1: at label needs a label name such as main or main+10, found \"main*2\""},
        {"at label main+: key a", "line 1: the label offset needs a number, found \":\""},
        {"at label: key a", "line 1: at label needs a label name such as main or main+10, found \":\""},
        {"when screen shows: key a", "line 1: when screen shows needs text in double quotes, found \":\""},
        {"when screen show \"x\": key a",
         "line 1: expected shows after \"when screen\", found \"show\" (did you mean shows?)"},
        {"key a, mouse move 1 2",
         "line 1: the key and mouse actions of this step wait for different things (at poll, at mouse poll); "
         "give the step a point, such as \"at any poll:\""},
        {"expect screen contains \"x\", key a",
         "line 1: the expect and key actions of this step wait for different things (at any poll, at poll); "
         "give the step a point, such as \"at any poll:\""},
        {"# intro\n\nexpect sreen contains \"x\"",
         "line 3: expected screen, row, cursor or output after \"expect\", found \"sreen\" (did you mean screen?)"},
        {"expect row 25 is \"x\"", "line 1: row 25 is out of range (rows are 0-24)"},
        {"expect row -1 is \"x\"", "line 1: row -1 is out of range (rows are 0-24)"},
        {"expect row 2 iss \"x\"",
         "line 1: expected is or contains after \"expect row 2\", found \"iss\" (did you mean is?)"},
        {"expect cursor 3", "line 1: cursor column needs a number, found the end of the line"},
        {"expect screen contains \"\"", "line 1: expect screen contains needs some text between the quotes"},
        {"mouse press", "line 1: mouse press needs buttons: left, right or middle"},
        {"mouse press all", "line 1: expected left, right or middle after \"mouse press\", found \"all\""},
        {"mouse press left left", "line 1: a button is named twice in one mouse action"},
        {"mouse move 1 99999", "line 1: mouse Y 99999 is out of range (-32767 to 32767)"},
        {"mouse move 1", "line 1: mouse Y needs a number, found the end of the line"},
        {"mouse jump 1 2", "line 1: expected move, press or release after \"mouse\", found \"jump\""},
        {"printer ofline",
         "line 1: unknown printer state \"ofline\"; the states are ready, offline, paper-out, unattached and no-port "
         "(did you mean offline?)"},
        {"printer", "line 1: printer needs a state: ready, offline, paper-out, unattached or no-port"},
        {"raw 48",
         "line 1: raw needs two hex bytes, the scan code then the character (raw 48 00), found the end of "
         "the line"},
        {"raw 148 00", "line 1: raw needs two hex bytes, the scan code then the character (raw 48 00), found \"148\""},
        {"stop, key a", "line 1: nothing can follow stop: it ends the run"},
        {"stop now", "line 1: unexpected \"now\" after the stop action; separate actions with \",\""},
        {"type \"a\" \"b\"", "line 1: unexpected \"b\" after the type action; separate actions with \",\""},
        {"mouse release all left", "line 1: \"all\" stands alone: name no other button"},
        {"key a\nstop\n# fine\nkey b", "line 4: this step would never run: the run stops at line 2"},
        {", key a", "line 1: expected an action, found \",\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            ADD_FAILURE() << "parsed without error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
            EXPECT_EQ("line " + std::to_string(e.line()) + ":", c.error.substr(0, c.error.find(':') + 1));
        }
    }
}

TEST(ScriptParse, ARealisticScenario) {
    const char* text =
        "# GREET: asks for a name, then greets until Ctrl-C\r\n"
        "\r\n"
        "when screen shows \"Your name?\": type \"Ada Lovelace\", key Enter\r\n"
        "expect row 1 is \"Hello, Ada Lovelace!\"   # the greeting line\n"
        "at label break_seen: expect output contains \"Hello\"\n"
        "   after 2 ticks:  ctrl-c\n"
        "at printer call: printer paper-out\n"
        "after 10 printed: printer ready, expect screen contains \"Abort, Retry\"\n"
        "at any poll: key r\n"
        "at instruction 5000000: stop\n";
    const Script s = parse(text);
    ASSERT_EQ(s.steps.size(), 8u);
    std::vector<int> lines;
    for (const Step& st : s.steps) lines.push_back(st.line);
    EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(s.steps[0].point, shows("Your name?"));
    EXPECT_EQ(std::get<Keys>(s.steps[0].actions[0]).keys.size(), 13u);
    EXPECT_EQ(s.steps[1].point, poll(PollKind::Any));
    EXPECT_EQ(s.steps[2].point, label("break_seen"));
    EXPECT_EQ(s.steps[3].point, counted(Point::Kind::AfterTicks, 2));
    EXPECT_EQ(s.steps[5].actions.size(), 2u);
    EXPECT_EQ(s.steps[7].point, counted(Point::Kind::AtInstruction, 5000000));
    EXPECT_TRUE(std::holds_alternative<Stop>(s.steps[7].actions[0]));
}

TEST(ScriptParse, EmptyAndCommentOnlyTextHasNoSteps) {
    EXPECT_TRUE(parse("").steps.empty());
    EXPECT_TRUE(parse("\n  # nothing yet\n\n").steps.empty());
}

}  // namespace
