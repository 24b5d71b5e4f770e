/*
 * Drives the Deflate decoder through the engine's own buffers. prepare points the engine's window,
 * staging and input pointers at buffers kept here and feeds the stream from memory. Each entry
 * point then swaps the output sink for a recorder or a memory sink, runs inflate_entry and
 * flushes. The window and staging buffers outlive a call, so a test can preset or read the window
 * between runs. SinkReset puts the file sink back on every way out, a throw included.
 */
#include "tests/unit/inflate_harness.h"

#include <cstring>
#include <memory>

#include "common/bxerror.h"
#include "inflate/inflate.h"
#include "sfxheadw/decio.h"

namespace {

// Exactly one refill large, so a read past a full refill is caught by the sanitizer.
std::unique_ptr<uint8_t[]> g_input;
std::unique_ptr<uint8_t[]> g_staging;
std::unique_ptr<uint8_t[]> g_window;

void prepare(const std::vector<uint8_t>& stream, uint32_t refill) {
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    if (!g_staging) g_staging.reset(new uint8_t[kIoBufferSize]());
    g_input.reset(new uint8_t[refill]);
    ExtractState& s = g_state;
    s.window = g_window.get();
    s.output_buffer = g_staging.get();
    s.input_buffer = g_input.get();
    input_from_memory(stream.data(), uint32_t(stream.size()), refill);
}

// The output callback: each flush adds its size to flushes and its bytes to out.
void record(void* context, const uint8_t* data, uint32_t count) {
    BxInflateRun& run = *static_cast<BxInflateRun*>(context);
    run.flushes.push_back(count);
    run.out.insert(run.out.end(), data, data + count);
}

// Back to the file sink however the decoder leaves.
struct SinkReset {
    ~SinkReset() { output_start(); }
};

}  // namespace

BxInflateRun harness_inflate(const std::vector<uint8_t>& stream, int deflate64, uint32_t refill) {
    BxInflateRun run;
    prepare(stream, refill);
    SinkReset reset;
    output_start(record, &run);
    run.status = inflate_entry(deflate64);
    // output_finish passes on the staging remainder through record, so the flush count is taken
    // first and the extra entry is dropped after it. The remainder's bytes stay in out, while
    // flushes keeps only the blocks passed on during decoding.
    const size_t during = run.flushes.size();
    output_finish();
    run.flushes.resize(during);
    return run;
}

int harness_inflate_config(const std::vector<uint8_t>& stream, std::vector<uint8_t>* written) {
    prepare(stream, kIoBlock);
    written->assign(kConfigMaxInflated, 0);
    BxMemorySink sink = {written->data(), kConfigMaxInflated, 0, fail_header_corrupt};
    SinkReset reset;
    output_start(memory_sink, &sink);
    int status = inflate_entry(0);
    output_finish();
    // Only the sink.length bytes actually written are kept of the kConfigMaxInflated reserved.
    written->resize(sink.length);
    return status;
}

void harness_clear_window() {
    // Allocated on first use, so the window can be cleared before any decode has run.
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    std::memset(g_window.get(), 0, kWindowSize);
}

uint8_t* harness_window() {
    if (!g_window) g_window.reset(new uint8_t[kWindowSize]());
    return g_window.get();
}
