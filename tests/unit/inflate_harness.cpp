// Minimal engine for the decoder's unit tests; the real engine replaces it.
#include "tests/unit/inflate_harness.h"

#include <cstring>
#include <memory>

#include "common/bxerror.h"
#include "sfxheadw/decio.h"
#include "inflate/inflate.h"

ExtractState g_state;
EntryInfo g_entry;

namespace {

const std::vector<uint8_t>* g_source;
size_t g_source_pos;
uint32_t g_refill;
// Exactly as large as each refill, so a read past it is caught by the sanitizer.
std::unique_ptr<uint8_t[]> g_input;
std::unique_ptr<uint8_t[]> g_staging;
std::unique_ptr<uint8_t[]> g_window;
BxInflateRun* g_run;

void prepare(const std::vector<uint8_t>& stream, uint32_t refill) {
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    if (!g_staging) g_staging.reset(new uint8_t[kIoBufferSize]());
    g_source = &stream;
    g_source_pos = 0;
    g_refill = refill;
    g_input.reset();
    ExtractState& s = g_state;
    s.window = g_window.get();
    s.output_buffer = g_staging.get();
    s.output_ptr = s.output_buffer;
    s.staging_fill = 0;
    s.entry_written = 0;
    s.input_ptr = nullptr;
    s.input_available = 0;
    s.comp_remaining = int64_t(stream.size());
    s.input_exhausted = true;  // the decoder must clear it
    s.config_mode = false;
    s.config_out_end = nullptr;
}

}  // namespace

int32_t fill_input() {
    ExtractState& s = g_state;
    if (s.comp_remaining <= 0) {
        s.input_available = 0;
        return 0;
    }
    size_t n = g_refill;
    if (int64_t(n) > s.comp_remaining) n = size_t(s.comp_remaining);
    if (n > g_source->size() - g_source_pos) n = g_source->size() - g_source_pos;
    if (n == 0) {
        s.input_available = 0;
        return 0;
    }
    g_input.reset(new uint8_t[n]);
    std::memcpy(g_input.get(), g_source->data() + g_source_pos, n);
    g_source_pos += n;
    s.input_ptr = g_input.get();
    s.input_available = int32_t(n) - 1;
    return int32_t(n);
}

int read_input_byte_slow(uint8_t* out) {
    ExtractState& s = g_state;
    if (s.comp_remaining == 0) {
        s.input_exhausted = true;
        return 0;
    }
    if (s.input_available <= 0) {
        if (fill_input() == 0) {
            s.input_exhausted = true;
            return 0;
        }
    } else {
        --s.input_available;
    }
    --s.comp_remaining;
    *out = *s.input_ptr++;
    return 8;
}

void flush_output() {
    ExtractState& s = g_state;
    if (s.config_mode) {
        s.staging_fill = 0;
        return;
    }
    if (g_run) {
        g_run->flushes.push_back(s.staging_fill);
        g_run->out.insert(g_run->out.end(), s.output_buffer, s.output_buffer + s.staging_fill);
    }
    s.entry_written += s.staging_fill;
    s.output_ptr = s.output_buffer;
    s.staging_fill = 0;
}

void fail_with_message(const CBxString&) { throw BxHarnessFailure{BxHarnessFailure::message}; }
void fail_header_corrupt() { throw BxHarnessFailure{BxHarnessFailure::header_corrupt}; }

CBxString::CBxString() : data_(nullptr), length_(0) {}
CBxString::~CBxString() {}
CBxString CBxString::load(uint32_t, bool, bool*) { return CBxString(); }

BxInflateRun harness_inflate(const std::vector<uint8_t>& stream, int deflate64, uint32_t refill) {
    BxInflateRun run;
    prepare(stream, refill);
    g_run = &run;
    try {
        run.status = inflate_entry(deflate64);
    } catch (...) {
        g_run = nullptr;
        throw;
    }
    g_run = nullptr;
    ExtractState& s = g_state;
    run.out.insert(run.out.end(), s.output_buffer, s.output_buffer + s.staging_fill);
    return run;
}

int harness_inflate_config(const std::vector<uint8_t>& stream, std::vector<uint8_t>* written) {
    prepare(stream, kIoBlock);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kConfigMaxInflated]);
    ExtractState& s = g_state;
    s.config_mode = true;
    s.output_ptr = buffer.get();
    s.config_out_end = buffer.get() + kConfigMaxInflated;
    int status;
    try {
        status = inflate_entry(0);
    } catch (...) {
        s.config_mode = false;
        throw;
    }
    s.config_mode = false;
    written->assign(buffer.get(), s.output_ptr);
    s.output_ptr = s.output_buffer;
    return status;
}

void harness_clear_window() {
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    std::memset(g_window.get(), 0, kWindowSize);
}

uint8_t* harness_window() {
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    return g_window.get();
}
