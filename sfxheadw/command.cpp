// Splitting the installation command and quoting what the stub adds to it.
#include "sfxheadw/command.h"
#include "common/fileid.h"

// Quoted: `"C:\a b\s.exe" /q` gives program C:\a b\s.exe and arguments /q; without a closing quote
// the program runs to the end. Unquoted: up to the first blank or tab.
void command_split(const CBxString& command, CBxString* program, CBxString* arguments) {
    CBxString text = command.trimmed();
    int32_t end;
    if (text.length() > 0 && text.first() == u'"') {
        end = text.find_char(u'"', 1);
        if (end < 0) end = text.length();
        *program = text.substring(1, end - 1);
        ++end;
    } else {
        end = 0;
        while (end < text.length() && text.at(end) != u' ' && text.at(end) != u'\t') ++end;
        *program = text.substring(0, end);
    }
    *arguments = end < text.length() ? text.rest(end).trimmed() : CBxString();
}

void command_append_argument(CBxString* line, const CBxString& argument) {
    line->append(u" \"");
    // Backslashes are held back until the next character shows whether they precede a quote.
    int32_t backslashes = 0;
    for (int32_t i = 0; i < argument.length(); ++i) {
        bxchar c = argument.at(i);
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there they are doubled.
        for (int32_t n = c == u'"' ? 2 * backslashes + 1 : backslashes; n > 0; --n) line->append_char(u'\\');
        backslashes = 0;
        line->append_char(c);
    }
    for (int32_t n = 2 * backslashes; n > 0; --n) line->append_char(u'\\');
    line->append_char(u'"');
}

bool command_runs_through_cmd(const CBxString& program) {
    CBxString name = fileid_file_name_part(program);
    // Windows ignores trailing blanks and dots of a file name.
    int32_t end = name.length();
    while (end > 0 && (name.at(end - 1) == u' ' || name.at(end - 1) == u'.')) --end;
    // Fewer than four characters cannot end in ".bat" or ".cmd"; "setup.BAT. " counts as a batch
    // file.
    if (end < 4) return false;
    CBxString tail = name.substring(end - 4, 4);
    return tail.compare_nocase(CBxString(u".bat")) == 0 || tail.compare_nocase(CBxString(u".cmd")) == 0;
}

bool command_unsafe_for_cmd(const CBxString& text) {
    return text.find_char(u'%') >= 0 || text.find_char(u'!') >= 0;
}
