#include <gtest/gtest.h>
#include "sfxheadw/cmdline.h"
#include "sfxheadw/command.h"
#include "tests/unit/test_ui.h"

namespace {

CBxString u(const std::u16string& s) { return CBxString(s.c_str(), int32_t(s.size())); }
std::u16string s(const CBxString& c) { return std::u16string(c.text(), size_t(c.length())); }

void fresh() {
    reset_test_ui();
    g_state = ExtractState();
    g_state.config.info = CBxString(u"made by the tests");
}

struct ScanCase {
    std::u16string line;
    bool ansi;
    bool goes_on;
    std::u16string args;     // extra arguments after the pass
    std::u16string message;  // the one message shown, if any
};

}  // namespace

TEST(CommandLine, FirstPass) {
    const std::u16string invalid = u"Invalid command line parameter (";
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
        EXPECT_EQ(g_state.exit_code, c.message.rfind(invalid, 0) == 0 ? BX_EXIT_FAILED : BX_EXIT_OK);
        if (c.message.empty()) {
            EXPECT_TRUE(g_messages.empty());
        } else {
            ASSERT_EQ(g_messages.size(), 1u);
            EXPECT_EQ(utf8_of(g_messages[0].text), utf8_of(c.message));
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
        g_state.target_folder = CBxString(u"(default)");
        parse_mode_options(u(c.line), BxMode::standard, c.ansi);
        EXPECT_EQ(g_state.auto_run, c.auto_after);
        EXPECT_EQ(utf8_of(s(g_state.target_folder)), utf8_of(c.folder));
    }
}

// The installation command: what names the program, and how an added argument is quoted
// so that CommandLineToArgvW and the C runtime read it back as it was.
TEST(InstallationCommand, SplitAndQuote) {
    const struct {
        std::u16string command, program, arguments;
    } splits[] = {
        {u"setup.exe", u"setup.exe", u""},
        {u"  setup.exe   /embedded  /q ", u"setup.exe", u"/embedded  /q"},
        {u"\"setup.exe\" /embedded", u"setup.exe", u"/embedded"},
        {u"\"C:\\Program Files\\App\\run.exe\"-x", u"C:\\Program Files\\App\\run.exe", u"-x"},
        {u"\"unclosed name", u"unclosed name", u""},
        {u"cmd.exe\t/c x", u"cmd.exe", u"/c x"},
    };
    for (const auto& c : splits) {
        CBxString program, arguments;
        command_split(u(c.command), &program, &arguments);
        EXPECT_EQ(s(program), c.program) << std::string(c.command.begin(), c.command.end());
        EXPECT_EQ(s(arguments), c.arguments) << std::string(c.command.begin(), c.command.end());
    }
    const struct {
        std::u16string argument, quoted;
    } quotes[] = {
        {u"C:\\dl\\App Setup&evil -s.exe", u" \"C:\\dl\\App Setup&evil -s.exe\""},
        {u"C:\\dir\\", u" \"C:\\dir\\\\\""},         // a final backslash must not escape the closing quote
        {u"a\\\"b", u" \"a\\\\\\\"b\""},              // backslashes before a quote doubled, the quote escaped
        {u"\\\\server\\share", u" \"\\\\server\\share\""},  // elsewhere backslashes stay as they are
        {u"", u" \"\""},
    };
    for (const auto& c : quotes) {
        CBxString line;
        command_append_argument(&line, u(c.argument));
        EXPECT_EQ(s(line), c.quoted) << std::string(c.argument.begin(), c.argument.end());
    }
    for (const char16_t* name : {u"setup.bat", u"C:\\x\\SETUP.CMD", u"setup.bat. ", u"run.cmd  "})
        EXPECT_TRUE(command_runs_through_cmd(CBxString(name))) << std::string(name, name + bx_strlen(name));
    for (const char16_t* name : {u"setup.exe", u"bat", u"setup.bat.exe", u"x.cmdx"})
        EXPECT_FALSE(command_runs_through_cmd(CBxString(name))) << std::string(name, name + bx_strlen(name));
}
