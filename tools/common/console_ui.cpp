// The native tools' side of the message interface: text on stderr, questions on the terminal.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include "sfxheadw/bxui.h"
#include "tools/common/console_ui.h"
#include "resources/bxstring_ids.h"

// This file is the front end here: it connects the error entry points as the program loads.
[[maybe_unused]] static const bool g_errors_connected = (bx_ui_connect_errors(), true);

static std::string utf8(const CBxString& text) {
    char* narrow = text.to_codepage(BXCP_UTF8);
    std::string out = narrow ? narrow : "";
    delete[] narrow;
    return out;
}

static bool g_answer_no = false;
static int g_kept = 0;

void console_ui_answer_no() { g_answer_no = true; }

bool console_ui_interactive() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

int console_ui_kept_files() { return g_kept; }

// The overwrite question, told from other questions by its text in this build's language.
static bool asks_to_overwrite(const CBxString& text) {
    CBxString probe = CBxString::format_id(IDS_OVERWRITE_QUESTION, u"\x01");
    int32_t at = probe.find_char(u'\x01');
    if (at < 0) return false;
    CBxString before = probe.substring(0, at), after = probe.rest(at + 1);
    int32_t n = text.length();
    return n >= before.length() + after.length() && text.substring(0, before.length()) == before &&
           text.rest(n - after.length()) == after;
}

int bx_message(const CBxString& text, uint32_t style, const CBxString*) {
    uint32_t buttons = style & 0xF;
    bool interactive = console_ui_interactive();
    // One summary at the end instead of a line per file that stays as it is.
    if (buttons == BXMB_YESNOCANCEL && (g_answer_no || !interactive) && asks_to_overwrite(text)) {
        ++g_kept;
        return BXID_NO;
    }
    std::string body = utf8(text);
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    std::fprintf(stderr, "%s\n", body.c_str());
    if (buttons == BXMB_OK) return BXID_OK;
    if (g_answer_no && (buttons == BXMB_YESNO || buttons == BXMB_YESNOCANCEL)) return BXID_NO;
    const char* prompt = buttons == BXMB_YESNO          ? "[y]es, [n]o? "
                         : buttons == BXMB_YESNOCANCEL  ? "[y]es, [n]o, [c]ancel? "
                         : buttons == BXMB_OKCANCEL     ? "[o]k, [c]ancel? "
                                                        : "[a]bort, [r]etry, [i]gnore? ";
    while (interactive) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) break;
        switch (line[0] | 0x20) {
        case 'y': if (buttons == BXMB_YESNO || buttons == BXMB_YESNOCANCEL) return BXID_YES; break;
        case 'n': if (buttons == BXMB_YESNO || buttons == BXMB_YESNOCANCEL) return BXID_NO; break;
        case 'o': if (buttons == BXMB_OKCANCEL) return BXID_OK; break;
        case 'c': if (buttons == BXMB_OKCANCEL || buttons == BXMB_YESNOCANCEL) return BXID_CANCEL; break;
        case 'a': if (buttons == BXMB_ABORTRETRYIGNORE) return BXID_ABORT; break;
        case 'r': if (buttons == BXMB_ABORTRETRYIGNORE) return BXID_RETRY; break;
        case 'i': if (buttons == BXMB_ABORTRETRYIGNORE) return BXID_IGNORE; break;
        }
    }
    // Without a terminal nobody can answer: take the answer that changes nothing.
    switch (buttons) {
    case BXMB_YESNO: case BXMB_YESNOCANCEL: return BXID_NO;
    case BXMB_ABORTRETRYIGNORE: return BXID_ABORT;
    default: return BXID_CANCEL;
    }
}

void bx_fatal_report(const char* module, int line) {
    std::fprintf(stderr, "internal error in file %s line %d\n", module, line);
    std::fflush(stderr);
    std::_Exit(3);
}

bool bx_pump_and_check_abort() { return false; }

void bx_ui_meter(bool, uint16_t) {}

void bx_ui_status_text(const CBxString&) {}

void bx_ui_busy(bool) {}

void bx_ui_pump() {}
