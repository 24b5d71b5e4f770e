/*
 * Tests the command-line handling in four groups: the first scan of the whole line,
 * installation-mode switches, the standard-mode -auto folder, and the removal of unattended
 * options from a line. Results are read from the global g_state and from the messages recorded by
 * the test UI. Each case calls fresh first, so state and messages never carry over between cases.
 */
#include <gtest/gtest.h>
#include "sfxheadw/cmdline.h"
#include "tests/unit/test_ui.h"

namespace {

// The length is passed explicitly, so the string is taken at exactly its size; s copies text()
// back using length().
CBxString u(const std::u16string& s) { return CBxString(s.c_str(), int32_t(s.size())); }
std::u16string s(const CBxString& c) { return std::u16string(c.text(), size_t(c.length())); }

void fresh() {
    reset_test_ui();
    g_state = ExtractState();
    // A known info text lets a case recognise the message that -info shows.
    g_state.config.info = CBxString(u"made by the tests");
}

struct ScanCase {
    std::u16string line;
    bool ansi;
    bool goes_on;
    // This is the value stored in g_state.extra_args.
    std::u16string args;     // extra arguments after the pass
    std::u16string message;  // the one message shown, if any
};

}  // namespace

TEST(CommandLine, FirstPass) {
    const std::u16string invalid = u"Invalid command line parameter (";
    // An -args value of 256 characters is accepted and one of 257 is rejected. An empty or
    // unquoted value, or one missing its closing quote, is also rejected.
    const ScanCase cases[] = {
        {u"", false, true, u"", u""},
        {u"-INFO", false, false, u"", u"made by the tests"},
        {u"  -Information please", false, false, u"", u"made by the tests"},
        {u"x-info", false, true, u"", u""},                       // not at a word start
        {u"x-info", true, false, u"", u"made by the tests"},      // the ANSI build looks everywhere
        {u"-args=\"A B c\" -info", false, false, u"A B c", u"made by the tests"},
        {u"-args=\"A B c\"", true, true, u"A B c", u""},
        {u"-ARGS=\"/Mode=Silent LOG=C:\\Temp\\Install.LOG\"", false, true,  // passed on as typed
         u"/Mode=Silent LOG=C:\\Temp\\Install.LOG", u""},
        {u"/args=\"x\" -args=\"y\"", false, true, u"y", u""},
        {u"-args=abc def", false, false, u"", invalid + u"-args=abc def)."},
        {u"-args=\"\"", false, false, u"", invalid + u"-args=\"\")."},
        {u"-args=\"open", false, false, u"", invalid + u"-args=\"open)."},
        {u"-args=\"" + std::u16string(256, u'x') + u"\"", false, true, std::u16string(256, u'x'), u""},
        {u"-args=\"" + std::u16string(257, u'x') + u"\"", false, false, u"",
         invalid + u"-args=\"" + std::u16string(257, u'x') + u"\")."},
    };
    for (const ScanCase& c : cases) {
        fresh();
        SCOPED_TRACE(utf8_of(c.line));
        EXPECT_EQ(scan_command_line(u(c.line), c.ansi), c.goes_on);
        EXPECT_EQ(s(g_state.extra_args), c.args);
        // Only the invalid-parameter message sets BX_EXIT_FAILED; the -info message leaves the
        // exit code at BX_EXIT_OK.
        EXPECT_EQ(g_state.exit_code, c.message.rfind(invalid, 0) == 0 ? BX_EXIT_FAILED : BX_EXIT_OK);
        if (c.message.empty()) {
            EXPECT_TRUE(g_messages.empty());
        } else {
            ASSERT_EQ(g_messages.size(), 1u);
            EXPECT_EQ(utf8_of(g_messages[0].text), utf8_of(c.message));
            // Messages from this pass carry BXMB_NO_OWNER.
            EXPECT_TRUE(g_messages[0].style & BXMB_NO_OWNER);
        }
    }
}

TEST(CommandLine, InstallationSwitches) {
    struct Case { std::u16string line; bool auto_before, auto_after, wait_after; };
    const Case cases[] = {
        {u"/auto /wait", false, true, true},
        {u"/wait /auto", false, false, true},   // WAIT ends the pass
        {u"-noauto", true, false, false},
        {u"-NoAuto /auto", true, false, false},
        {u"setup -Auto", false, true, false},
        {u"-args=\"-auto\"", false, true, false}, // a hyphen inside a value is read as a switch
    };
    for (const Case& c : cases) {
        fresh();
        SCOPED_TRACE(utf8_of(c.line));
        g_state.auto_run = c.auto_before;
        parse_mode_options(u(c.line), BxMode::installation, false);
        EXPECT_EQ(g_state.auto_run, c.auto_after);
        EXPECT_EQ(g_state.wait_done, c.wait_after);
    }
}

TEST(CommandLine, StandardAutoFolder) {
    struct Case { std::u16string line; bool ansi; bool auto_after; std::u16string folder; };
    const std::u16string long_folder(261, u'f');
    // A quoted folder ends at its closing quote, while an unquoted one takes the rest of the line,
    // "-x" included. Past 260 characters auto is cleared: the non-ANSI path still stores the
    // folder, while the ANSI path leaves the default in place.
    const Case cases[] = {
        {u"-auto \"C:\\My Files\" -x", false, true, u"C:\\My Files"},
        {u"-auto C:\\Data -x", false, true, u"C:\\Data -x"},
        {u"-auto", false, true, u"(default)"},
        {u"-auto \"C:\\Open -x", false, true, u"C:\\Open"},
        {u"-auto " + long_folder, false, false, long_folder},
        {u"-noauto -auto C:\\x", false, false, u"(default)"},
        {u"-auto \"C:\\A B\" rest", true, true, u"C:\\A B"},
        {u"-auto C:\\X", true, true, u"C:\\X"},
        {u"-auto " + long_folder, true, false, u"(default)"},
    };
    for (const Case& c : cases) {
        fresh();
        SCOPED_TRACE(utf8_of(c.line));
        // The "(default)" marker shows whether the parse replaced the folder.
        g_state.target_folder = CBxString(u"(default)");
        parse_mode_options(u(c.line), BxMode::standard, c.ansi);
        EXPECT_EQ(g_state.auto_run, c.auto_after);
        EXPECT_EQ(utf8_of(s(g_state.target_folder)), utf8_of(c.folder));
    }
}

TEST(CommandLine, UnattendedOptions) {
    struct Case {
        std::u16string line, rest, log, password, error;
        bool silent, keep;
    };
    const std::u16string invalid = u"Invalid command line parameter (";
    // -log=, -password= and -keep are cut from the line, while -silent sets its flag but stays in
    // the line with its folder. Options inside an -args value and partial words such as -silently
    // are not taken. An error leaves the line empty and sets nothing.
    const Case cases[] = {
        {u"-silent C:\\Out -log=C:\\x.log", u"-silent C:\\Out", u"C:\\x.log", u"", u"", true, false},
        {u"-KEEP /Silent \"C:\\My Out\" -password=\"two words\"", u"/Silent \"C:\\My Out\"", u"", u"two words", u"", true, true},
        {u"-args=\"-keep -log=x\" -auto", u"-args=\"-keep -log=x\" -auto", u"", u"", u"", false, false},
        {u"-silently -keeper x-keep", u"-silently -keeper x-keep", u"", u"", u"", false, false},
        // The message names the option, never the password typed for it.
        {u"-password=\"secret -silent", u"", u"", u"", invalid + u"-password=).", false, false},
        {u"-log= -silent", u"", u"", u"", invalid + u"-log= -silent).", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8_of(c.line));
        fresh();
        CBxString line = u(c.line);
        CBxString error = take_unattended_options(&line);
        EXPECT_EQ(s(line), c.rest);
        EXPECT_EQ(s(g_state.log_path), c.log);
        EXPECT_EQ(s(g_state.given_password), c.password);
        // An absent error compares as the empty string.
        EXPECT_EQ(error.is_present() ? s(error) : u"", c.error);
        EXPECT_EQ(g_state.silent, c.silent);
        EXPECT_EQ(g_state.keep_existing, c.keep);
    }
}
