/*
 * Stands in for the user interface during tests. Each message is recorded in g_messages and
 * answered from g_answers in order, or with a default that depends on the button style once no
 * answers are queued. Fatal reports throw TestFatal. The pump reports an abort when the
 * g_abort_at_pump countdown reaches zero. reset_test_ui clears all three between tests.
 */
#include "tests/unit/test_ui.h"

// This file is the front end here: it connects the error entry points as the program loads.
[[maybe_unused]] static const bool g_errors_connected = (bx_ui_connect_errors(), true);

std::vector<TestMessage> g_messages;
std::deque<int> g_answers;
int g_abort_at_pump = 0;

// Encodes each UTF-16 unit separately as one, two or three UTF-8 bytes; for example, 0xE9 becomes
// C3 A9.
std::string utf8_of(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) out.push_back(char(c));
        else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

void reset_test_ui() {
    g_messages.clear();
    g_answers.clear();
    g_abort_at_pump = 0;
}

int bx_message(const CBxString& text, uint32_t style, const CBxString*) {
    g_messages.push_back({std::u16string(text.text(), size_t(text.length())), style});
    if (!g_answers.empty()) {
        int answer = g_answers.front();
        g_answers.pop_front();
        return answer;
    }
    switch (style & 0xF) {
    case BXMB_YESNO: case BXMB_YESNOCANCEL: return BXID_YES;
    case BXMB_ABORTRETRYIGNORE: return BXID_ABORT;
    default: return BXID_OK;
    }
}

void bx_fatal_report(const char* module, int line) {
    throw TestFatal{module, line};
}

// With N above zero, the Nth call returns true and every later call returns false; with 0, no call
// reports an abort.
bool bx_pump_and_check_abort() { return g_abort_at_pump > 0 && --g_abort_at_pump == 0; }

void bx_ui_meter(bool, uint16_t) {}

void bx_ui_status_text(const CBxString&) {}

void bx_ui_busy(bool) {}

void bx_ui_pump() {}
