// Test double of the message interface: every message is recorded, answers come from a queue.
#pragma once
#include <deque>
#include <string>
#include <vector>
#include "sfxheadw/bxui.h"

struct TestMessage {
    std::u16string text;
    uint32_t style;
};

struct TestFatal {
    std::string module;
    int line;
};

extern std::vector<TestMessage> g_messages;
extern std::deque<int> g_answers;  // empty: OK/Yes/Retry-less default (first button)
// The user asks to abort at this look at the message queue (1: the first); 0: never.
extern int g_abort_at_pump;

std::string utf8_of(const std::u16string& text);
void reset_test_ui();
