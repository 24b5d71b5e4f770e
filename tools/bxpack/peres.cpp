// Rewrites a stub copy's resource section (icon, version resource) in place.
#include "tools/bxpack/peres.h"
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>

namespace {

const uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16;

// Appends zero bytes until the size is a multiple of 4, so that the next version-resource node or
// child starts 4-aligned.
void pad4(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
}
// Rounds v up to a multiple of a; for example align(5000, 512) = 5511 / 512 * 512 = 5120. The
// parameter a must not be 0.
uint32_t align(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

// A directory key: a name (sorted first, by its units) or a number.
struct Key {
    // Because operator< returns `named` when the kinds differ, every named key sorts before every
    // numbered key. The maps in Tree therefore list named entries first, which is the order the
    // directory headers count them in.
    bool named = false;
    std::u16string name;
    uint32_t id = 0;
    bool operator<(const Key& o) const {
        if (named != o.named) return named;
        return named ? name < o.name : id < o.id;
    }
};
// The raw bytes of one resource, with the code page from its data entry, kept unchanged when the
// tree is written back.
struct Leaf {
    Bytes data;
    uint32_t codepage = 0;
};
using Tree = std::map<Key, std::map<Key, std::map<uint32_t, Leaf>>>;

// Builds a numbered key for the fixed type and item numbers that put_icon and put_version look up
// or replace.
Key id_key(uint32_t id) {
    Key k;
    k.id = id;
    return k;
}

// Walks the three levels (type, name, language) of a resource section that has been copied into
// pe. Every offset in a directory is relative to the section's start in the file (base), while
// data entries hold RVAs between rva and end.
struct Reader {
    const Bytes& pe;
    size_t base;        // file offset of the section
    uint32_t rva, end;  // the section's addresses
    Key key(uint32_t field) const {
        Key k;
        // A field without the high bit is a plain number. With the high bit set, the low 31 bits
        // give the offset of a name: a 16-bit unit count followed by that many UTF-16 units.
        if (!(field & 0x80000000u)) {
            k.id = field;
            return k;
        }
        k.named = true;
        size_t at = base + (field & 0x7FFFFFFF);
        uint16_t n = get16(pe, at);
        for (uint16_t i = 0; i < n; ++i) k.name.push_back(char16_t(get16(pe, at + 2 + 2 * i)));
        return k;
    }
    std::vector<std::pair<Key, uint32_t>> entries(uint32_t dir) const {
        std::vector<std::pair<Key, uint32_t>> out;
        size_t at = base + dir;
        // The header counts named entries at +12 and numbered entries at +14. The 8-byte entries
        // (key field, then target field) follow at +16. get16 and get32 throw PackError when a
        // truncated table would be read past the end.
        unsigned n = unsigned(get16(pe, at + 12)) + get16(pe, at + 14);
        for (unsigned i = 0; i < n; ++i) out.emplace_back(key(get32(pe, at + 16 + 8 * i)), get32(pe, at + 20 + 8 * i));
        return out;
    }
    uint32_t subdir(uint32_t field) const {
        // At the type and name levels the target must be a subdirectory (high bit set). A data
        // entry there is rejected.
        if (!(field & 0x80000000u)) throw PackError("the stub's resource directory is damaged");
        return field & 0x7FFFFFFF;
    }
    Tree read() const {
        Tree tree;
        for (auto& type : entries(0))
            for (auto& name : entries(subdir(type.second)))
                for (auto& lang : entries(subdir(name.second))) {
                    // At the language level the target must be a data entry (RVA, size, code
                    // page), so a set high bit is rejected.
                    if (lang.second & 0x80000000u) throw PackError("the stub's resource directory is damaged");
                    size_t d = base + lang.second;
                    uint32_t at = get32(pe, d), size = get32(pe, d + 4);
                    // The range check is written as size > end - at so that at + size cannot wrap.
                    // The data's file offset is then base + (at - rva).
                    if (at < rva || at > end || size > end - at) throw PackError("the stub's resource data is damaged");
                    // Only the id is used as the language key, so a named language key is stored
                    // as 0.
                    Leaf& leaf = tree[type.first][name.first][lang.first.id];
                    leaf.data.assign(pe.begin() + long(base + (at - rva)), pe.begin() + long(base + (at - rva) + size));
                    leaf.codepage = get32(pe, d + 8);
                }
        return tree;
    }
};

// Directory tables first, then data entries, names, and the data itself, as linkers lay it out.
Bytes write_tree(const Tree& tree, uint32_t rva) {
    // Counts the space for all directory tables (16-byte header plus 8 bytes per entry, at every
    // level) and the number of 16-byte data entries. Names are placed after both, and the data
    // after the names.
    uint32_t tables = 16 + 8 * uint32_t(tree.size()), leaves = 0;
    for (auto& type : tree) {
        tables += 16 + 8 * uint32_t(type.second.size());
        for (auto& name : type.second) tables += 16 + 8 * uint32_t(name.second.size()), leaves += uint32_t(name.second.size());
    }
    Bytes names;
    std::map<std::u16string, uint32_t> name_at;
    // Gives a name its offset the first time it is seen and reuses that offset for later
    // duplicates. A numbered key returns its id unchanged.
    auto name_field = [&](const Key& k) -> uint32_t {
        if (!k.named) return k.id;
        auto found = name_at.find(k.name);
        if (found == name_at.end()) {
            found = name_at.emplace(k.name, tables + 16 * leaves + uint32_t(names.size())).first;
            append16(names, uint32_t(k.name.size()));
            for (char16_t c : k.name) append16(names, c);
        }
        return 0x80000000u | found->second;
    };
    // This first pass assigns offsets to all names, so names.size() is final before data_at is
    // computed. The later calls only look the offsets up.
    for (auto& type : tree) {
        name_field(type.first);
        for (auto& name : type.second) name_field(name.first);
    }
    // For example, one type with one name and one language gives tables = 24 + 24 + 24 = 72 and
    // leaves = 1. The names then start at 88, and with no names the data starts at align(88, 8) =
    // 88.
    uint32_t data_at = align(tables + 16 * leaves + uint32_t(names.size()), 8);

    Bytes dirs, entries, data;
    uint32_t next_table = 16 + 8 * uint32_t(tree.size());
    // Writes a directory header with the characteristics, time stamp and version set to zero, then
    // the named and numbered entry counts.
    auto header = [&](size_t named, size_t count) {
        append32(dirs, 0), append32(dirs, 0), append32(dirs, 0);
        append16(dirs, uint32_t(named)), append16(dirs, uint32_t(count - named));
    };
    auto named_count = [](const auto& m) {
        return size_t(std::count_if(m.begin(), m.end(), [](const auto& e) { return e.first.named; }));
    };
    // Breadth first: the root, every type table, every name table.
    header(named_count(tree), tree.size());
    std::vector<uint32_t> type_tables;
    for (auto& type : tree) {
        // Tables are numbered in the same order that the next two loops emit them: type tables
        // after the root, then name tables. Each offset handed out here therefore matches where
        // that table lands in dirs.
        append32(dirs, name_field(type.first)), append32(dirs, 0x80000000u | next_table);
        type_tables.push_back(next_table);
        next_table += 16 + 8 * uint32_t(type.second.size());
    }
    for (auto& type : tree) {
        header(named_count(type.second), type.second.size());
        for (auto& name : type.second) {
            append32(dirs, name_field(name.first)), append32(dirs, 0x80000000u | next_table);
            next_table += 16 + 8 * uint32_t(name.second.size());
        }
    }
    for (auto& type : tree)
        for (auto& name : type.second) {
            header(0, name.second.size());
            for (auto& lang : name.second) {
                // The language entry points to its data entry without the high bit, which marks it
                // as a leaf. The data entry holds an absolute RVA, because the section is loaded
                // at rva.
                append32(dirs, lang.first), append32(dirs, tables + uint32_t(entries.size()));
                append32(entries, rva + data_at + uint32_t(data.size()));
                append32(entries, uint32_t(lang.second.data.size()));
                append32(entries, lang.second.codepage);
                append32(entries, 0);
                data.insert(data.end(), lang.second.data.begin(), lang.second.data.end());
                while (data.size() % 8) data.push_back(0);
            }
        }
    // The final layout is tables, data entries, names, zero padding up to data_at, then each leaf
    // padded to 8 bytes.
    Bytes out = dirs;
    out.insert(out.end(), entries.begin(), entries.end());
    out.insert(out.end(), names.begin(), names.end());
    out.resize(data_at, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Icon resources from an .ico file: the images as RT_ICON 1..n, their directory as RT_GROUP_ICON 1,
// which is the icon the stub and Explorer show.
void put_icon(Tree& tree, const std::string& path) {
    // Checks the .ico header words: 0, then 1, then a non-zero image count. Each image has a
    // 16-byte directory entry starting at offset 6.
    Bytes ico = read_file(path);
    if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1 || get16(ico, 4) == 0)
        throw PackError(path + " is not an icon file");
    uint16_t count = get16(ico, 4);
    // The new icons take the language of the first existing group icon, or 0 when the stub has
    // none. Every old icon and group icon is then dropped.
    uint32_t lang = 0;
    auto group = tree.find(id_key(kGroupIcon));
    if (group != tree.end() && !group->second.empty() && !group->second.begin()->second.empty())
        lang = group->second.begin()->second.begin()->first;
    tree.erase(id_key(kIcon));
    tree.erase(id_key(kGroupIcon));
    Bytes dir;
    append16(dir, 0), append16(dir, 1), append16(dir, count);
    for (uint16_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * size_t(i);
        uint32_t size = get32(ico, e + 8), at = get32(ico, e + 12);
        if (at > ico.size() || size > ico.size() - at || size == 0) throw PackError(path + " is a damaged icon file");
        // A group entry is the first 12 bytes of the file's entry followed by a 16-bit resource
        // number in place of the file offset. Image i is stored as RT_ICON i + 1.
        dir.insert(dir.end(), ico.begin() + long(e), ico.begin() + long(e + 12));
        append16(dir, i + 1u);
        tree[id_key(kIcon)][id_key(i + 1u)][lang].data.assign(ico.begin() + long(at), ico.begin() + long(at + size));
    }
    tree[id_key(kGroupIcon)][id_key(1)][lang].data = dir;
}

// One node of a version resource: length, value length, type, key, value, children, each 4-aligned.
Bytes version_node(const std::string& key, const Bytes& value, uint32_t value_length, bool text,
                   const std::vector<Bytes>& children) {
    Bytes b;
    // The length is left 0 here and patched once all children are appended, so it covers the whole
    // node. value_length counts UTF-16 units including the terminator for text and bytes for
    // binary values.
    append16(b, 0), append16(b, value_length), append16(b, text ? 1 : 0);
    for (char16_t c : utf16(key)) append16(b, c);
    append16(b, 0);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    b[0] = uint8_t(b.size()), b[1] = uint8_t(b.size() >> 8);
    return b;
}

// "1.2.3.4" as the two halves of a fixed version; missing parts are 0.
std::pair<uint32_t, uint32_t> version_number(const std::string& text) {
    uint32_t part[4] = {0, 0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 4 && at < text.size(); ++i) {
        size_t end = text.find_first_not_of("0123456789", at);
        std::string digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        part[i] = digits.empty() ? 0 : uint32_t(std::min(65535ul, std::stoul(digits.substr(0, 6))));
        if (end == std::string::npos || text[end] != '.') break;
        at = end + 1;
    }
    return {part[0] << 16 | part[1], part[2] << 16 | part[3]};
}

void put_version(Tree& tree, const std::vector<std::pair<std::string, std::string>>& pairs, uint16_t lang) {
    // Only these string names are accepted. Any other name stops the build with a PackError that
    // lists them.
    static const char* const kKeys[] = {"FileDescription", "ProductName", "CompanyName", "FileVersion",
                                        "ProductVersion", "LegalCopyright", "LegalTrademarks", "Comments",
                                        "InternalName", "OriginalFilename"};
    std::vector<Bytes> strings;
    std::string file_version, product_version;
    for (const auto& kv : pairs) {
        if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return kv.first == k; }))
            throw PackError("--version-info knows no " + kv.first + " (FileDescription, ProductName, CompanyName, "
                            "FileVersion, ProductVersion, LegalCopyright, LegalTrademarks, Comments, InternalName, "
                            "OriginalFilename)");
        if (kv.first == "FileVersion") file_version = kv.second;
        if (kv.first == "ProductVersion") product_version = kv.second;
        std::u16string value = utf16(kv.second);
        Bytes v;
        for (char16_t c : value) append16(v, c);
        append16(v, 0);
        strings.push_back(version_node(kv.first, v, uint32_t(value.size() + 1), true, {}));
    }
    // When ProductVersion is not given, the fixed product version copies FileVersion.
    if (product_version.empty()) product_version = file_version;
    Bytes fixed;
    auto fv = version_number(file_version), pv = version_number(product_version);
    // The fixed block is 13 32-bit fields (52 bytes), with the two parsed versions in fields 3 to
    // 6.
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fv.first, fv.second, pv.first, pv.second, 0x3Fu, 0u, 0x40004u, 1u, 0u,
                       0u, 0u})
        append32(fixed, v);
    char table[9];
    // The string table's name is the language in four hex digits followed by 04B0; for example,
    // 0x0409 gives "040904B0".
    std::snprintf(table, sizeof table, "%04X04B0", unsigned(lang));
    Bytes translation;
    append16(translation, lang), append16(translation, 1200);
    Bytes info = version_node("VS_VERSION_INFO", fixed, uint32_t(fixed.size()), false,
                              {version_node("StringFileInfo", {}, 0, true, {version_node(table, {}, 0, true, strings)}),
                               version_node("VarFileInfo", {}, 0, true,
                                            {version_node("Translation", translation, 4, false, {})})});
    // Any version resources already in the stub are replaced by this single one, number 1 in the
    // given language.
    tree.erase(id_key(kVersion));
    tree[id_key(kVersion)][id_key(1)][lang].data = info;
}

}  // namespace

// Adds the image as 16-bit little-endian words, folding the carry back after each word. The two
// words of the checksum field at `field` are skipped, and the image length is added at the end.
// For example, the bytes {1,0,2,0} with the field elsewhere give 1 + 2 + 4 = 7.
uint32_t pe_checksum(const Bytes& image, size_t field) {
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        if (i == field || i == field + 2) continue;
        uint32_t word = image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
        sum += word;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum) + uint32_t(image.size());
}

Bytes with_resources(const Bytes& stub, const std::string* icon_path,
                     const std::vector<std::pair<std::string, std::string>>& version) {
    StubInfo info = inspect_stub(stub);
    // The optional header starts 24 bytes after the PE offset, and the section table starts after
    // the optional header's size, read at nt + 20. Each section header is 40 bytes.
    size_t nt = info.pe_offset, opt = nt + 24;
    uint16_t count = get16(stub, nt + 6);
    size_t table = opt + get16(stub, nt + 20);
    uint32_t section_align = get32(stub, opt + 32), file_align = get32(stub, opt + 36);
    uint32_t rsrc_rva = get32(stub, opt + 112);
    // Requiring at least 6 data directories keeps the reads at opt + 112 (resources) and opt + 136
    // (relocations) inside the listed directories.
    if (!file_align || !section_align || get32(stub, opt + 92) < 6) throw PackError("the stub's PE headers are damaged");
    // The resources must be the last section but relocations, which nothing points into but
    // their directory entry and may therefore move.
    size_t rsrc = 0;
    // The resource section is the one whose RVA equals the resource directory's. Storing i + 1
    // lets 0 mean that none matched.
    for (size_t i = 0; i < count; ++i)
        if (get32(stub, table + 40 * i + 12) == rsrc_rva) rsrc = i + 1;
    if (!rsrc) throw PackError("the stub has no resource section");
    --rsrc;
    for (size_t i = rsrc + 1; i < count; ++i)
        if (get32(stub, table + 40 * i + 12) != get32(stub, opt + 136))
            throw PackError("the stub's resources are not at its end; bxpack cannot change them");
    size_t h = table + 40 * rsrc;
    uint32_t raw = get32(stub, h + 20), raw_size = get32(stub, h + 16), vsize = get32(stub, h + 8);
    if (raw > stub.size() || raw_size > stub.size() - raw) throw PackError("the stub's resource section is damaged");

    // end is capped by both the virtual size and the raw size, so no leaf is read beyond the data
    // the file holds.
    Tree tree = Reader{stub, raw, rsrc_rva, rsrc_rva + std::min(vsize, raw_size)}.read();
    if (icon_path) put_icon(tree, *icon_path);
    if (!version.empty()) put_version(tree, version, info.language == "de" ? 0x0407 : 0x0409);
    Bytes blob = write_tree(tree, rsrc_rva);

    // The sections that follow keep their contents and move by whole alignment units.
    Bytes out(stub.begin(), stub.begin() + long(raw));
    std::vector<Bytes> tail;
    for (size_t i = rsrc + 1; i < count; ++i) {
        size_t t = table + 40 * i;
        uint32_t at = get32(stub, t + 20), size = get32(stub, t + 16);
        if (at > stub.size() || size > stub.size() - at) throw PackError("the stub's sections are damaged");
        tail.emplace_back(stub.begin() + long(at), stub.begin() + long(at + size));
    }
    uint32_t new_raw_size = align(uint32_t(blob.size()), file_align);
    blob.resize(new_raw_size, 0);
    out.insert(out.end(), blob.begin(), blob.end());
    // Both the virtual and raw size of the resource section become the file-aligned blob length,
    // and the resource directory size follows it.
    put32(out, h + 8, uint32_t(blob.size()));
    put32(out, h + 16, new_raw_size);
    put32(out, opt + 116, uint32_t(blob.size()));
    uint32_t next_rva = align(rsrc_rva + uint32_t(blob.size()), section_align);
    // Each later section gets the next section-aligned RVA and the current end of out as its file
    // offset. If it was the section the relocation directory pointed to, that directory's RVA
    // moves with it.
    for (size_t i = rsrc + 1; i < count; ++i) {
        size_t t = table + 40 * i;
        put32(out, t + 12, next_rva);
        put32(out, t + 20, uint32_t(out.size()));
        if (get32(stub, opt + 136) == get32(stub, t + 12)) put32(out, opt + 136, next_rva);
        const Bytes& data = tail[i - rsrc - 1];
        out.insert(out.end(), data.begin(), data.end());
        next_rva = align(next_rva + std::max(get32(stub, t + 8), uint32_t(data.size())), section_align);
    }
    put32(out, opt + 56, next_rva);  // size of image
    // Initialised data changes by exactly the growth or shrinkage of the resource section's raw
    // size.
    put32(out, opt + 8, get32(stub, opt + 8) - raw_size + new_raw_size);  // initialised data
    // The checksum is computed last, over the finished image, with its own field skipped.
    put32(out, opt + 64, pe_checksum(out, opt + 64));
    return out;
}
