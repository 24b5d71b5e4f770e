#include "tools/bxpack/zipwriter.h"
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include "jpeg/jzipenc.h"

namespace {

// The stub holds the whole self-extractor under 2 GiB; so must every entry.
const uint64_t kLimit = 0x80000000u;
// 4,096 MCUs per band keeps the stub's coefficient buffer to a few MiB on large photos.
const int kBandExponent = 6;

void add16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::string too_large(const std::string& what) {
    return what + " exceeds 2 GiB, too large for a self-extractor";
}

struct Walk {
    std::vector<ZipSource>& out;
    dev_t skip_dev;
    ino_t skip_ino;
    bool skip;
    std::vector<std::pair<dev_t, ino_t>> open;  // the folders being walked, to stop at a cycle
};

// Links are followed as zip -r does; a dangling one is skipped with a warning.
void walk(Walk& w, const std::string& path, const std::string& name) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        struct stat own;
        if (lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            std::fprintf(stderr, "bxpack: warning: skipping %s, a link to nothing\n", path.c_str());
            return;
        }
        throw PackError("cannot read " + path);
    }
    if (S_ISREG(st.st_mode)) {
        // The output of an earlier run in the folder being packed.
        if (w.skip && st.st_dev == w.skip_dev && st.st_ino == w.skip_ino) return;
        if (uint64_t(st.st_size) >= kLimit) throw PackError(too_large(path));
        w.out.push_back({path, name, false});
        return;
    }
    if (!S_ISDIR(st.st_mode)) throw PackError(path + " is neither a file nor a folder");
    std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    if (std::find(w.open.begin(), w.open.end(), id) != w.open.end()) {
        std::fprintf(stderr, "bxpack: warning: skipping %s, a link back to a folder that contains it\n", path.c_str());
        return;
    }
    if (!name.empty()) w.out.push_back({path, name + "/", true});
    DIR* dir = opendir(path.c_str());
    if (!dir) throw PackError("cannot read folder " + path);
    std::vector<std::string> children;
    while (dirent* e = readdir(dir)) {
        std::string child = e->d_name;
        if (child != "." && child != "..") children.push_back(child);
    }
    closedir(dir);
    std::sort(children.begin(), children.end());
    std::string base = path.back() == '/' ? path : path + "/";
    w.open.push_back(id);
    for (const std::string& child : children) walk(w, base + child, name.empty() ? child : name + "/" + child);
    w.open.pop_back();
}

Bytes load(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw PackError("cannot read " + path);
    Bytes data;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() >= kLimit) {
            std::fclose(f);
            throw PackError(too_large(path));
        }
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw PackError("cannot read " + path);
    return data;
}

Bytes deflate9(const Bytes& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw PackError("out of memory");
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw PackError("deflate failed");
    return out;
}

// DOS date and time of the file's modification time, local time; 1980 at the earliest.
// The mode goes with it into the external attributes.
void dos_time(const std::string& path, uint16_t& time, uint16_t& date, uint32_t& mode) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw PackError("cannot read " + path);
    mode = uint32_t(st.st_mode) & 0xFFFF;
    time_t t = st.st_mtime;
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (tm.tm_year > 207) tm = {59, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    time = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    date = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

bool looks_like_jpeg(const Bytes& data) {
    return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

}  // namespace

std::vector<ZipSource> collect_sources(const std::vector<std::string>& paths, const std::string& output) {
    std::vector<ZipSource> out;
    struct stat own;
    Walk w{out, 0, 0, !output.empty() && stat(output.c_str(), &own) == 0, {}};
    if (w.skip) w.skip_dev = own.st_dev, w.skip_ino = own.st_ino;
    for (const std::string& given : paths) {
        std::string path = given;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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

PackedData compress_entry(const Bytes& data, bool jpeg96) {
    PackedData best;
    best.method = 8;
    best.data = deflate9(data);
    if (best.data.size() >= data.size()) {
        best.method = 0;
        best.data = data;
    }
    if (jpeg96 && looks_like_jpeg(data)) {
        best.jpeg = true;
        std::vector<uint8_t> packed;
        std::string why;
        // The encoder decodes its result and refuses whatever it cannot give back exactly.
        if (jpeg96_encode(data.data(), data.size(), kBandExponent, packed, why) && packed.size() < best.data.size()) {
            best.method = 96;
            best.data.assign(packed.begin(), packed.end());
        }
    }
    return best;
}

Bytes build_zip(const std::vector<ZipSource>& sources, std::vector<ZipEntryReport>* report, bool jpeg96) {
    Bytes zip, directory;
    for (const ZipSource& s : sources) {
        uint16_t time, date;
        uint32_t mode;
        dos_time(s.path, time, date, mode);
        PackedData packed;
        Bytes original;
        if (!s.folder) {
            original = load(s.path);
            packed = compress_entry(original, jpeg96);
        }
        uint32_t crc = uint32_t(::crc32(0, original.data(), uInt(original.size())));
        uint16_t version = packed.method == 96 ? 63 : packed.method == 8 ? 20 : 10;
        bool utf8 = std::any_of(s.name.begin(), s.name.end(), [](char c) { return uint8_t(c) >= 0x80; });
        uint16_t flags = utf8 ? 0x800 : 0;
        uint64_t offset = zip.size();
        if (offset + 30 + s.name.size() + packed.data.size() + 46 + s.name.size() >= kLimit)
            throw PackError(too_large("the archive"));

        auto common = [&](Bytes& b) {
            add16(b, version);
            add16(b, flags);
            add16(b, packed.method);
            add16(b, time);
            add16(b, date);
            add32(b, crc);
            add32(b, uint32_t(packed.data.size()));
            add32(b, uint32_t(original.size()));
            add16(b, uint16_t(s.name.size()));
            add16(b, 0);
        };
        add32(zip, 0x04034B50);
        common(zip);
        zip.insert(zip.end(), s.name.begin(), s.name.end());
        zip.insert(zip.end(), packed.data.begin(), packed.data.end());

        add32(directory, 0x02014B50);
        // Made by Unix: Info-ZIP then takes the UTF-8 flag at its word and restores the mode.
        add16(directory, 0x0300 | 63);
        common(directory);
        add16(directory, 0);   // comment
        add16(directory, 0);   // disk
        add16(directory, 0);   // internal attributes
        add32(directory, mode << 16 | (s.folder ? 0x10 : 0x20));
        add32(directory, uint32_t(offset));
        directory.insert(directory.end(), s.name.begin(), s.name.end());

        if (report) report->push_back({s.name, packed.method, original.size(), packed.data.size(), packed.jpeg});
    }
    uint64_t cd = zip.size();
    if (cd + directory.size() + 22 >= kLimit) throw PackError(too_large("the archive"));
    zip.insert(zip.end(), directory.begin(), directory.end());
    add32(zip, 0x06054B50);
    add16(zip, 0);
    add16(zip, 0);
    add16(zip, uint16_t(sources.size()));
    add16(zip, uint16_t(sources.size()));
    add32(zip, uint32_t(directory.size()));
    add32(zip, uint32_t(cd));
    add16(zip, 0);
    return zip;
}
