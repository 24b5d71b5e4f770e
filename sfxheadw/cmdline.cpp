// The command line, read in two passes at start-up; portable, so the tools' tests run it too.
#include "sfxheadw/cmdline.h"
#include "sfxheadw/bxui.h"
#include "resources/bxstring_ids.h"

namespace {

// Longest -args= value accepted, in characters between the quotes; an empty value is rejected too.
constexpr int32_t kMaxExtraArgs = 256;
// Longest -log= value and AUTO folder; a longer folder turns the automatic run off instead of
// being used.
constexpr int32_t kMaxFolder = 260;
// Compared against upper-cased text in the mode passes, so it must stay in capitals.
const char16_t kSilent[] = u"SILENT";

bool starts_with(const CBxString& text, int32_t at, const CBxString& word) {
    // Checked first so that at() is never asked for a position past the end; an empty word matches
    // at any position up to the length.
    if (at + word.length() > text.length()) return false;
    for (int32_t i = 0; i < word.length(); ++i)
        if (text.at(at + i) != word.at(i)) return false;
    return true;
}

bool is_space(bxchar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

void show(const CBxString& text, uint32_t style = 0) {
    bx_message(text, BXMB_OK | BXMB_NO_OWNER | style);
}

// Reads the quoted value of an -args= option that starts at `at` (the option itself);
// on success stores it and returns the index after the closing quote, else -1.
int32_t take_args_value(const CBxString& scan, const CBxString& source, int32_t at) {
    // "-args=" is six characters, so open is the character after '=', which must be the opening
    // quote.
    int32_t open = at + 6;
    int32_t close = open < scan.length() && scan.at(open) == u'"' ? scan.find_char(u'"', open + 1) : -1;
    // The characters strictly between the quotes: for -args="ab" at 0, open 6, close 9, size 2.
    int32_t size = close - open - 1;
    if (close < 0 || size <= 0 || size > kMaxExtraArgs) {
        // The message quotes the line from the option to its end.
        show(CBxString::format_id(IDS_BAD_ARGS, scan.rest(at).text()));
        g_state.exit_code = BX_EXIT_FAILED;
        return -1;
    }
    // The value is cut from the original-case text at the positions found in the lowered copy.
    g_state.extra_args = source.substring(open + 1, size);
    // Scanning resumes after the closing quote, so nothing inside the value is read as a switch.
    return close + 1;
}

// The first '-' or '/' from `from` on, whether or not a blank comes before it.
int32_t find_switch(const CBxString& text, int32_t from) {
    for (int32_t i = from; i < text.length(); ++i)
        if (text.at(i) == u'-' || text.at(i) == u'/') return i;
    return -1;
}

CBxString keyword(uint32_t id) {
    // Upper-cased so that it compares with the upper-cased rest of the line regardless of how
    // either was typed.
    return CBxString::load(id).upper();
}

void show_info() {
    // Asked for: shown in an automatic run too.
    const CBxString& info = g_state.config.info;
    // Falls back to a loaded text when the configuration has no info.
    show(info.not_empty() ? info : CBxString::load(IDS_NO_INFO), BXMB_WANTED);
}

// The value of a -log= or -password= option from `at`: up to the next blank, or quoted; the
// index after it, or -1 when it is empty or its closing quote is missing.
int32_t take_value(const CBxString& line, int32_t at, CBxString* value) {
    int32_t end;
    // A quoted value runs to the next quote and may hold blanks; -log="" gives an empty value and
    // so -1.
    if (at < line.length() && line.at(at) == u'"') {
        int32_t close = line.find_char(u'"', at + 1);
        if (close < 0) return -1;
        *value = line.substring(at + 1, close - at - 1);
        end = close + 1;
    } else {
        // An unquoted value runs to the first blank, tab or line break, or to the end of the line.
        end = at;
        while (end < line.length() && !is_space(line.at(end))) ++end;
        *value = line.substring(at, end - at);
    }
    return value->length() > 0 ? end : -1;
}

// The option name at `at` (its lower-case copy), ending with the word or at its '='.
bool is_option(const CBxString& lower, int32_t at, const char16_t* name) {
    const CBxString word(name);
    // The name is compared from the character after the '-' or '/' at `at`.
    if (!starts_with(lower, at + 1, word)) return false;
    int32_t end = at + 1 + word.length();
    // A name ending in '=' needs nothing after it; any other must end the line or be followed by a
    // blank, so "-silently" is not -silent.
    return word.last() == u'=' || end == lower.length() || is_space(lower.at(end));
}

}  // namespace

CBxString take_unattended_options(CBxString* line) {
    ExtractState& s = g_state;
    // Matching uses the lowered copy and values come from the original; both are indexed by the
    // same positions.
    const CBxString original = *line, lower = original.lower();
    constexpr int32_t kMaxPassword = 2047;
    // Only the first malformed option sets the message; a null string tells the caller that all
    // were fine.
    CBxString kept, error = CBxString::null_string();
    // Position in the original up to which text has been copied into kept.
    int32_t copied = 0;
    for (int32_t i = 0; i < lower.length();) {
        const bxchar c = lower.at(i);
        // A switch counts only at the line start or after a blank, so a '-' inside a path or word
        // is left alone.
        const bool word_start = (c == u'-' || c == u'/') && (i == 0 || is_space(lower.at(i - 1)));
        if (word_start && is_option(lower, i, u"args=")) {
            // The value is the command's: whatever it holds is not an option here.
            int32_t close = i + 6 < lower.length() && lower.at(i + 6) == u'"' ? lower.find_char(u'"', i + 7) : -1;
            // A quoted value is stepped over whole, so -args="a -log=x" leaves -log=x to the
            // command; an unquoted one only skips the six characters of "-args=".
            i = close < 0 ? i + 6 : close + 1;
            continue;
        }
        if (!word_start) {
            ++i;
            continue;
        }
        // Stays -1 for -silent and for unknown switches, so they remain in the line for the later
        // passes.
        int32_t end = -1;
        CBxString value;
        if (is_option(lower, i, u"silent")) {
            s.silent = true;
        } else if (is_option(lower, i, u"keep")) {
            s.keep_existing = true;
            // Just past "-keep", which is five characters.
            end = i + 5;
        } else if (is_option(lower, i, u"log=")) {
            // "-log=" is five characters, so the value starts at i + 5.
            end = take_value(original, i + 5, &value);
            if (end < 0 || value.length() > kMaxFolder) {
                if (!error.is_present()) error = CBxString::format_id(IDS_BAD_ARGS, original.rest(i).text());
                // The rest of the line, from the bad option on, is dropped and no later option is
                // read.
                end = lower.length();
            } else {
                s.log_path = value;
            }
        } else if (is_option(lower, i, u"password=")) {
            // "-password=" is ten characters.
            end = take_value(original, i + 10, &value);
            if (end < 0 || value.length() > kMaxPassword) {
                // The message names the option, never what was typed for it.
                if (!error.is_present()) error = CBxString::format_id(IDS_BAD_ARGS, original.substring(i, 10).text());
                end = lower.length();
            } else {
                s.given_password = value;
            }
        }
        if (end < 0) {
            ++i;
            continue;
        }
        // Taken out of the line, so that the other passes (an -auto or -silent folder) never see it.
        kept.append(original.substring(copied, i - copied));
        while (end < lower.length() && is_space(lower.at(end))) ++end;
        i = copied = end;
    }
    // Whatever follows the last removed option is kept as typed.
    kept.append(original.rest(copied));
    *line = kept.trimmed();
    return error;
}

bool scan_command_line(const CBxString& line, bool ansi_build) {
    CBxString original = line;
    int32_t lead = 0;
    while (lead < original.length() && original.at(lead) == u' ') ++lead;
    original = original.rest(lead);
    CBxString copy = original.lower();
    // Cleared first, so a value from an earlier call never survives a line without -args=.
    g_state.extra_args = CBxString();
    const CBxString info(u"-info"), args1(u"-args="), args2(u"/args=");

    int32_t i = 0;
    while (i < copy.length()) {
        // Only the '-' form of -info is matched, and it matches as a prefix wherever the scan
        // stops.
        if (starts_with(copy, i, info)) {
            show_info();
            return false;
        }
        if (starts_with(copy, i, args1) || starts_with(copy, i, args2)) {
            // Keywords ignore case; the value goes to the command exactly as typed.
            i = take_args_value(copy, original, i);
            // take_args_value has already shown the message and set the failure exit code.
            if (i < 0) return false;
            continue;
        }
        // The ANSI build tests every position; the other tests only the line start and positions
        // right after a space, and stops once no space is left.
        if (ansi_build) {
            ++i;
        } else {
            int32_t space = copy.find_char(u' ', i);
            if (space < 0) break;
            i = space + 1;
        }
    }
    return true;
}

// WAIT and NOAUTO end the scan at once, while AUTO and SILENT set the flag and scanning goes on,
// so "-auto -noauto" ends with auto_run false.
static void parse_installation(const CBxString& line) {
    const CBxString wait = keyword(IDS_OPT_WAIT), noauto = keyword(IDS_OPT_NOAUTO), autow = keyword(IDS_OPT_AUTO);
    const CBxString silent(kSilent);
    int32_t i = 0;
    for (;;) {
        int32_t at = find_switch(line, i);
        if (at < 0) return;
        i = at + 1;
        // The keyword has to start right after the switch character; the comparison is on an
        // upper-cased copy of the rest.
        CBxString up = line.rest(i).upper();
        if (starts_with(up, 0, wait)) {
            g_state.wait_done = true;
            return;
        }
        if (starts_with(up, 0, noauto)) {
            g_state.auto_run = false;
            return;
        }
        if (starts_with(up, 0, autow) || starts_with(up, 0, silent)) g_state.auto_run = true;
    }
}

static void parse_standard(const CBxString& line) {
    const CBxString noauto = keyword(IDS_OPT_NOAUTO), autow = keyword(IDS_OPT_AUTO), silent(kSilent);
    int32_t i = 0;
    for (;;) {
        int32_t at = find_switch(line, i);
        if (at < 0) return;
        i = at + 1;
        CBxString up = line.rest(i).upper();
        if (starts_with(up, 0, noauto)) {
            g_state.auto_run = false;
            return;
        }
        // -silent takes its folder as -auto does.
        const int32_t word = starts_with(up, 0, autow) ? autow.length() : starts_with(up, 0, silent) ? silent.length() : 0;
        // An unknown switch is stepped over by one character and the search goes on.
        if (word == 0) continue;
        g_state.auto_run = true;
        // Skips the keyword and the blanks after it; the folder, if any, starts there.
        i += word;
        while (i < line.length() && is_space(line.at(i))) ++i;
        CBxString rest = line.rest(i);
        CBxString folder;
        // With a closing quote the folder keeps both quotes; they are removed below.
        int32_t close = rest.length() > 0 && rest.first() == u'"' ? rest.find_char(u'"', 1) : -1;
        if (close > 0) {
            folder = rest.substring(0, close + 1);
        } else if (rest.length() > 0 && rest.first() == u'"') {
            int32_t dash = find_switch(rest, 1);
            // Without a closing quote the folder ends before the blank that precedes the next
            // switch: for "ab -q, dash is 4 and substring(1, 2) gives ab.
            folder = (dash < 0 ? rest.rest(1) : rest.substring(1, dash - 2 > 0 ? dash - 2 : 0)).trimmed();
        } else {
            // An unquoted folder is the whole rest of the line.
            folder = rest;
        }
        if (folder.not_empty()) {
            CBxString target = folder;
            CBxString t = folder.trimmed();
            // Surrounding quotes are stripped only when both are present on the trimmed text.
            if (t.length() >= 2 && t.first() == u'"' && t.last() == u'"') target = t.substring(1, t.length() - 2);
            g_state.target_folder = target;
            // Too long: the automatic run is turned off and no later switch is read.
            if (target.length() > kMaxFolder) {
                g_state.auto_run = false;
                return;
            }
        }
        // An unquoted folder took the rest of the line, so the next find_switch finds nothing and
        // the loop ends.
        i += folder.length();
    }
}

static void parse_ansi_standard(const CBxString& line) {
    // Only the first switch of the line is looked at.
    int32_t at = find_switch(line, 0);
    if (at < 0) return;
    CBxString up = line.rest(at + 1).upper();
    if (starts_with(up, 0, keyword(IDS_OPT_NOAUTO))) {
        g_state.auto_run = false;
        return;
    }
    const CBxString autow = keyword(IDS_OPT_AUTO), silent(kSilent);
    const int32_t word = starts_with(up, 0, autow) ? autow.length() : starts_with(up, 0, silent) ? silent.length() : 0;
    if (word == 0) return;
    g_state.auto_run = true;
    int32_t i = at + 1 + word;
    while (i < line.length() && (line.at(i) == u' ' || line.at(i) == u'\t')) ++i;
    // One opening quote is skipped; the folder then runs to the next quote, or to the end of the
    // line when there is none.
    if (i < line.length() && line.at(i) == u'"') ++i;
    int32_t end = line.find_char(u'"', i);
    CBxString folder = end < 0 ? line.rest(i) : line.substring(i, end - i);
    // The same limit as kMaxFolder: 261 characters or more turn the automatic run off.
    if (folder.length() >= kMaxFolder + 1) {
        g_state.auto_run = false;
        return;
    }
    // An empty folder leaves the configured target in place.
    if (folder.not_empty()) g_state.target_folder = folder;
}

void parse_mode_options(const CBxString& line, BxMode mode, bool ansi_build) {
    // The installation mode uses one parser whatever the build.
    if (mode == BxMode::installation)
        parse_installation(line);
    else if (ansi_build)
        parse_ansi_standard(line);
    else
        parse_standard(line);
}
