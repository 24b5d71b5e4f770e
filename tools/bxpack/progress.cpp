// The progress line on stderr, rewritten in place and only on a terminal.
#include "tools/bxpack/progress.h"
#include <cstdio>
#include "tools/bxpack/sysio.h"

using Clock = std::chrono::steady_clock;

// The line is drawn only when not quiet and stderr takes cursor controls. With enabled false,
// advance still counts but nothing is ever drawn, so finish has nothing to clear.
Progress::Progress(bool quiet) : enabled(!quiet && sys_stderr_is_terminal()) {}

void Progress::start(uint64_t files, uint64_t bytes) {
    total_files = files;
    total_bytes = bytes;
    done_files = done_bytes = 0;
    started = drawn = Clock::now();
    if (enabled) draw();
}

void Progress::advance(uint64_t files, uint64_t bytes) {
    done_files += files;
    done_bytes += bytes;
    if (!enabled) return;
    Clock::time_point now = Clock::now();
    // At most one redraw every 200 ms, so a burst of small files cannot flood the terminal. The
    // counts still grow between redraws.
    if (now - drawn < std::chrono::milliseconds(200)) return;
    drawn = now;
    draw();
}

void Progress::draw() {
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    double rate = seconds > 0 ? double(done_bytes) / seconds : 0;
    char left[32] = "";
    if (rate > 0 && done_bytes < total_bytes) {
        // Seconds left are the bytes left divided by the average rate since start, rounded. For
        // example, 90 MB left at 3 MB/s gives 30, shown as ", 0:30 left".
        unsigned long s = (unsigned long)(double(total_bytes - done_bytes) / rate + 0.5);
        std::snprintf(left, sizeof left, ", %lu:%02lu left", s / 60, s % 60);
    }
    // \r returns to the first column and \033[K erases whatever a longer previous line left to the
    // right.
    std::fprintf(stderr, "\r%llu/%llu files, %.1f/%.1f MB, %.1f MB/s%s\033[K", (unsigned long long)done_files,
                 (unsigned long long)total_files, double(done_bytes) / 1e6, double(total_bytes) / 1e6, rate / 1e6,
                 left);
    std::fflush(stderr);
    shown = true;
}

void Progress::finish() {
    // If nothing was drawn there is nothing to erase, so a quiet or piped run writes no escape
    // codes at all.
    if (!shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown = false;
}
