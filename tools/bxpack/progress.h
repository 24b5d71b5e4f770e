// The progress line: files and bytes done of the total, rate and time left, rewritten in place
// on stderr. Only a terminal gets it; a log or a pipe would fill with half lines.
#pragma once
#include <chrono>
#include <cstdint>

struct Progress {
    explicit Progress(bool quiet);
    void start(uint64_t files, uint64_t bytes);
    // Redraws at most a few times a second.
    void advance(uint64_t files, uint64_t bytes);
    // Clears the line, so that whatever follows starts on a clean one.
    void finish();
    ~Progress() { finish(); }

    bool enabled;

private:
    void draw();
    uint64_t total_files = 0, total_bytes = 0, done_files = 0, done_bytes = 0;
    std::chrono::steady_clock::time_point started, drawn;
    bool shown = false;
};
