// The Zip of --add: files compressed on every core in bounded pieces, written in a fixed
// order so that the archive is the same whatever the number of threads.
#include "tools/bxpack/zipwriter.h"
#include <zlib.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include "jpeg/jzip.h"
#include "tools/bxpack/compress.h"
#include "tools/bxpack/methods.h"
#include "tools/bxpack/progress.h"
#include "tools/bxpack/stubcaps.h"
#include "tools/bxpack/sysio.h"

namespace {

// The stub holds the whole self-extractor under 2 GiB; so must every entry.
const uint64_t kLimit = 0x80000000u;

std::string too_large(const std::string& what) {
    return what + " exceeds 2 GiB, too large for a self-extractor";
}

struct Walk {
    std::vector<ZipSource>& out;
    SysFileId skip_id;
    bool skip;
    std::vector<SysFileId> open;  // the folders being walked, to stop at a cycle
};

// Links are followed as zip -r does; a dangling one is skipped with a warning.
void walk(Walk& w, const std::string& path, const std::string& name) {
    SysFileInfo st;
    if (!sys_path_info(path, st)) {
        if (sys_dangling_link(path)) {
            std::fprintf(stderr, "bxpack: warning: skipping %s, a link to nothing\n", path.c_str());
            return;
        }
        throw PackError("cannot read " + path);
    }
    if (st.file) {
        // The output of an earlier run in the folder being packed.
        if (w.skip && st.id == w.skip_id) return;
        if (st.size >= kLimit) throw PackError(too_large(path));
        w.out.push_back({path, name, false});
        return;
    }
    if (!st.folder) throw PackError(path + " is neither a file nor a folder");
    if (std::find(w.open.begin(), w.open.end(), st.id) != w.open.end()) {
        std::fprintf(stderr, "bxpack: warning: skipping %s, a link back to a folder that contains it\n", path.c_str());
        return;
    }
    if (!name.empty()) w.out.push_back({path, name + "/", true});
    std::vector<std::string> children;
    if (!sys_folder_names(path, children)) throw PackError("cannot read folder " + path);
    std::sort(children.begin(), children.end());
    w.open.push_back(st.id);
    for (const std::string& child : children) walk(w, sys_join(path, child), name.empty() ? child : name + "/" + child);
    w.open.pop_back();
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2));
}

// DOS date and time in UTC, whatever the zone of the machine that packs; 1980 to 2107.
// The extended-timestamp record carries the exact time beside it.
void dos_time(int64_t t, uint16_t& time, uint16_t& date) {
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t secs = t - days * 86400;
    int year, month, day;
    civil_from_days(days, year, month, day);
    int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    if (year < 1980) year = 1980, month = 1, day = 1, hour = minute = second = 0;
    if (year > 2107) year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 59;
    time = uint16_t(hour << 11 | minute << 5 | second / 2);
    date = uint16_t((year - 1980) << 9 | month << 5 | day);
}

// What a Unix unzip restores, from the owner's bits only, so that the packer's umask leaves
// no trace: folders 755, files 644, 755 when the owner may run them, read-only kept.
uint32_t stored_mode(const SysFileInfo& st) {
    if (st.folder) return 040755;
    uint32_t mode = (st.mode & 0100) ? 0755 : 0644;
    if (!(st.mode & 0200)) mode &= ~0222u;
    return 0100000 | mode;
}

bool looks_like_jpeg(const uint8_t* data, size_t size) {
    return size > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int64_t days_from_civil(int year, int month, int day) {
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

bool parse_utc_time(const std::string& text, int64_t& t) {
    char* end = nullptr;
    if (text.size() > 1 && text[0] == '@') {
        long long v = std::strtoll(text.c_str() + 1, &end, 10);
        if (*end || !std::isdigit(uint8_t(text[1])) || v > 0x7FFFFFFFFFFFll) return false;
        t = v;
        return true;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    std::string s = text;
    if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) s.pop_back();
    for (char& c : s)
        if (c == 'T' || c == 't') c = ' ';
    int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &year, &month, &day, &used, &hour, &minute, &used,
                        &second, &used);
    if ((n != 3 && n != 5 && n != 6) || size_t(used) != s.size()) return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
        second > 59 || (month == 2 && day == 29 && (year % 4 || (year % 100 == 0 && year % 400))))
        return false;
    t = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::vector<ZipSource> collect_sources(const std::vector<std::string>& paths, const std::string& output) {
    std::vector<ZipSource> out;
    SysFileInfo own;
    Walk w{out, {}, !output.empty() && sys_path_info(output, own), {}};
    if (w.skip) w.skip_id = own.id;
    for (const std::string& given : paths) {
        std::string path = sys_strip_separators(given);
        std::string name = path.substr(sys_name_start(path));
        // "." and ".." (and "/") stand for their contents, without a folder entry of their own.
        if (name == "." || name == ".." || name.empty()) name.clear();
        walk(w, path, name);
    }
    std::set<std::string> seen;
    for (const ZipSource& s : out)
        if (!seen.insert(s.name).second) throw PackError("two entries would be named " + s.name);
    if (out.empty()) throw PackError("nothing to add");
    if (out.size() > 0xFFFF) throw PackError("more than 65,535 entries need Zip64, which bxpack does not write");
    return out;
}

namespace {

// Files above this are read and compressed in pieces of this size, each piece on its own.
const size_t kPiece = 2 << 20;
// JPEGs up to this size are held whole for method 96.
const uint64_t kJpegWhole = 32 << 20;
// Bytes of input read but not yet written, over all threads; peak memory stays near twice this
// (and the compressors, a few MiB each at the highest levels).
const uint64_t kInFlight = 16 << 20;

struct Entry {
    const ZipSource* source;
    uint64_t size = 0;
    int64_t mtime = 0;
    uint16_t time = 0, date = 0;
    uint32_t mode = 0;
};

// One piece of work: a whole file (or folder), or one piece of a large file.
struct Job {
    Job(size_t entry_, uint64_t offset_, size_t length_, bool whole_, bool last_)
        : entry(entry_), offset(offset_), length(length_), whole(whole_), last(last_) {}
    size_t entry;
    uint64_t offset;
    size_t length;
    bool whole, last;
    // The result.
    bool done = false;
    std::string error;
    uint16_t method = 0;
    bool jpeg = false;
    std::string note;
    uint32_t crc = 0;
    Bytes data;
};

struct Plan {
    std::vector<Entry> entries;
    std::vector<Job> jobs;
    uint64_t bytes = 0;
};

Bytes read_piece(const std::string& path, uint64_t offset, size_t length, size_t peek = 0) {
    SysFile fd = sys_open_read(path);
    if (fd == kNoFile) throw PackError("cannot read " + path);
    Bytes data(length);
    long n = sys_read_at(fd, data.data(), length, offset);
    sys_close(fd);
    if (n < 0) throw PackError("cannot read " + path);
    if (size_t(n) < length && !peek) throw PackError(path + " changed while it was read");
    data.resize(size_t(n));
    return data;
}

Plan make_plan(const std::vector<ZipSource>& sources, const ZipWriteOptions& options) {
    Plan plan;
    for (const ZipSource& s : sources) {
        SysFileInfo st;
        if (!sys_path_info(s.path, st)) throw PackError("cannot read " + s.path);
        Entry e;
        e.source = &s;
        e.mtime = options.has_mtime ? options.mtime : st.mtime;
        if (options.has_clamp && e.mtime > options.clamp) e.mtime = options.clamp;
        dos_time(e.mtime, e.time, e.date);
        e.mode = stored_mode(st);
        e.size = s.folder ? 0 : st.size;
        if (e.size >= kLimit) throw PackError(too_large(s.path));
        size_t index = plan.entries.size();
        plan.entries.push_back(e);
        plan.bytes += e.size;
        bool whole = e.size <= kPiece || (options.level != kStoreLevel && packed_whole(e.size, options.method, options.allowed));
        if (!whole && options.jpeg96 && options.level != kStoreLevel && e.size <= kJpegWhole) {
            Bytes head = read_piece(s.path, 0, 3, 1);
            whole = head.size() == 3 && looks_like_jpeg(head.data(), size_t(e.size));
        }
        if (whole) {
            plan.jobs.emplace_back(index, 0, size_t(e.size), true, true);
            continue;
        }
        for (uint64_t at = 0; at < e.size; at += kPiece) {
            size_t n = size_t(std::min<uint64_t>(kPiece, e.size - at));
            plan.jobs.emplace_back(index, at, n, false, at + n == e.size);
        }
    }
    return plan;
}

bool stores(const ZipWriteOptions& options) {
    return options.level == kStoreLevel || options.method == kStored;
}

void run_job(Job& job, const Entry& entry, Coders& coders, const ZipWriteOptions& options) {
    if (entry.source->folder || job.length == 0) return;
    Bytes data = read_piece(entry.source->path, job.offset, job.length);
    job.crc = fast_crc32(0, data.data(), data.size());
    if (job.whole) {
        Choice packed = choose_method(coders, data.data(), data.size(), options.method, options.allowed);
        job.method = packed.method;
        job.jpeg = packed.jpeg;
        job.note = std::move(packed.note);
        job.data = std::move(packed.data);
    } else if (stores(options)) {
        job.data = std::move(data);
    } else {
        job.method = 8;
        job.data = deflate_piece(*coders.deflater, data.data(), data.size(), job.last);
    }
}

// Threads take jobs in order, as far ahead of the writer as the memory bound allows; the writer
// takes their results in the same order.
struct Workers {
    Workers(Plan& plan_, const ZipWriteOptions& options_) : plan(plan_), options(options_) {
        unsigned n = options.jobs ? options.jobs : std::max(1u, sys_cores());
        n = unsigned(std::min<size_t>(n, std::max<size_t>(1, plan.jobs.size())));
        // Far enough that a writer kept waiting by a busy machine finds many results at once.
        ahead = 64 * size_t(n);
        // The method-96 tables fill themselves on first use; fill them before the threads race to.
        coder_tables_init();
        model_tables_init();
        for (unsigned i = 0; i < n; ++i) threads.emplace_back(new SysThread([this] { work(); }));
    }
    ~Workers() {
        {
            SysLock lock(mutex);
            stop = true;
        }
        admitted.notify_all();
        for (auto& t : threads) t->join();
    }
    bool may_take(size_t k) const {
        return k == written || (k < written + ahead && in_flight + plan.jobs[k].length <= kInFlight);
    }
    void work() {
        Coders coders(options.level);
        SysLock lock(mutex);
        for (;;) {
            admitted.wait(mutex, [&] { return stop || next >= plan.jobs.size() || may_take(next); });
            if (stop || next >= plan.jobs.size()) return;
            Job& job = plan.jobs[next++];
            in_flight += job.length;
            mutex.unlock();
            try {
                run_job(job, plan.entries[job.entry], coders, options);
            } catch (const PackError& e) {
                job.error = e.what();
            } catch (const std::bad_alloc&) {
                job.error = "out of memory";
            }
            mutex.lock();
            job.done = true;
            // Only the writer waits for results, and only for the next one in order.
            if (&job == &plan.jobs[written]) finished.notify_one();
        }
    }
    // Waits for job k; the caller hands it back with release() once written.
    Job& take(size_t k) {
        SysLock lock(mutex);
        finished.wait(mutex, [&] { return plan.jobs[k].done; });
        if (!plan.jobs[k].error.empty()) throw PackError(plan.jobs[k].error);
        return plan.jobs[k];
    }
    void release(size_t k) {
        {
            SysLock lock(mutex);
            Bytes().swap(plan.jobs[k].data);
            in_flight -= plan.jobs[k].length;
            written = k + 1;
        }
        admitted.notify_all();
    }

    Plan& plan;
    const ZipWriteOptions& options;
    std::vector<std::unique_ptr<SysThread>> threads;
    SysMutex mutex;
    SysCondition admitted, finished;
    size_t ahead = 0, next = 0, written = 0;
    uint64_t in_flight = 0;
    bool stop = false;
};

Bytes local_header(uint16_t version, uint16_t flags, uint16_t method, const Entry& e, uint32_t crc, uint64_t packed,
                   uint64_t size, const Bytes& extra) {
    Bytes b;
    append16(b, version);
    append16(b, flags);
    append16(b, method);
    append16(b, e.time);
    append16(b, e.date);
    append32(b, crc);
    append32(b, uint32_t(packed));
    append32(b, uint32_t(size));
    append16(b, uint16_t(e.source->name.size()));
    append16(b, uint16_t(extra.size()));
    return b;
}

// The extended-timestamp record (0x5455): the modification time in UTC, for readers that take
// it over the DOS time. Its field holds 1970 to 2038.
Bytes time_extra(const Entry& e) {
    Bytes b;
    if (e.mtime < 0 || e.mtime > 0x7FFFFFFF) return b;
    append16(b, 0x5455);
    append16(b, 5);
    b.push_back(1);
    append32(b, uint32_t(e.mtime));
    return b;
}

}  // namespace

ArchiveEnd write_zip(PackOutput& out, const std::vector<ZipSource>& sources, const ZipWriteOptions& options,
                     Progress& progress, std::vector<ZipEntryReport>* report) {
    Plan plan = make_plan(sources, options);
    progress.start(plan.entries.size(), plan.bytes);
    Workers workers(plan, options);
    ArchiveEnd result;
    Bytes directory;
    uint64_t start = 0, packed = 0;
    uint32_t crc = 0;
    uint16_t method = 0;
    bool jpeg = false;
    std::string note;
    for (size_t k = 0; k < plan.jobs.size(); ++k) {
        Job& job = workers.take(k);
        const Entry& e = plan.entries[job.entry];
        const std::string& name = e.source->name;
        bool utf8 = std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x80; });
        uint16_t flags = utf8 ? 0x800 : 0;
        if (job.offset == 0) {
            start = out.position();
            packed = 0;
            crc = 0;
            method = job.whole ? job.method : stores(options) ? 0 : 8;
            jpeg = job.jpeg;
            note = job.note;
        }
        uint16_t version = version_needed(method);
        Bytes extra = time_extra(e);
        if (job.offset == 0) {
            // A file in pieces gets its CRC and packed size once the last piece is written.
            Bytes header;
            append32(header, 0x04034B50);
            Bytes fields = local_header(version, flags, method, e, job.whole ? job.crc : 0,
                                        job.whole ? job.data.size() : 0, e.size, extra);
            header.insert(header.end(), fields.begin(), fields.end());
            header.insert(header.end(), name.begin(), name.end());
            header.insert(header.end(), extra.begin(), extra.end());
            out.write(header);
        }
        out.write(job.data);
        crc = job.offset == 0 ? job.crc : uint32_t(crc32_combine(crc, job.crc, z_off_t(job.length)));
        packed += job.data.size();
        if (out.position() + 46 + name.size() + extra.size() >= kLimit) throw PackError(too_large("the archive"));
        bool last = job.last;
        progress.advance(last ? 1 : 0, job.length);
        workers.release(k);
        if (!last) continue;

        Bytes fields = local_header(version, flags, method, e, crc, packed, e.size, extra);
        if (!job.whole) out.patch(start + 4, fields);
        append32(directory, 0x02014B50);
        // Made by Unix: Info-ZIP then takes the UTF-8 flag at its word and restores the mode.
        append16(directory, 0x0300 | 63);
        directory.insert(directory.end(), fields.begin(), fields.end());
        append16(directory, 0);   // comment
        append16(directory, 0);   // disk
        append16(directory, 0);   // internal attributes
        append32(directory, e.mode << 16 | (e.source->folder ? 0x10 : 0x20));
        append32(directory, uint32_t(start));
        directory.insert(directory.end(), name.begin(), name.end());
        directory.insert(directory.end(), extra.begin(), extra.end());
        result.total += e.size;
        if (report) report->push_back({name, method, e.size, packed, jpeg, note});
        EntryRecord record;
        record.name = name;
        record.method = method;
        record.flags = flags;
        record.csize = packed;
        record.usize = e.size;
        result.entries.push_back(record);
    }
    uint64_t cd = out.position();
    if (cd + directory.size() + 22 >= kLimit) throw PackError(too_large("the archive"));
    out.write(directory);
    result.end_record = out.position();
    Bytes end;
    append32(end, 0x06054B50);
    append16(end, 0);
    append16(end, 0);
    append16(end, uint16_t(sources.size()));
    append16(end, uint16_t(sources.size()));
    append32(end, uint32_t(directory.size()));
    append32(end, uint32_t(cd));
    append16(end, 0);
    out.write(end);
    progress.finish();
    return result;
}
