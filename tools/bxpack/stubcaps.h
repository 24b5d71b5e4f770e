// What a stub can decode and run, and the checks that keep bxpack from making a
// self-extractor that fails on the customer's machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "tools/bxpack/pack.h"

// One entry of the archive as its central directory describes it.
struct EntryRecord {
    std::string name;
    std::string path;           // the name the stub goes by (its Unicode-path record's), when another
    uint16_t method = 0;        // as stored; 99 for AES
    uint16_t flags = 0;
    uint16_t aes_method = 0;    // the method under AES, when the AES extra field says so
    bool aes = false;
    uint64_t csize = 0, usize = 0;
};

// The central header at `at`; sizes from the Zip64 extra field where the header defers to it.
EntryRecord central_entry(const Bytes& b, size_t at);

// Fills the stub's methods and ciphers from its build description.
void read_capabilities(const std::string& description, StubInfo& info);
// "0,8,9,14" and "zip,aes" style lists for --list-stubs.
std::string method_list(const StubInfo& info);
std::string method_name(uint16_t method);

// Options the stub's mode cannot honour: one PackError.
void check_options(const StubInfo& info, const PackOptions& options);
// Why the stub would skip or refuse the entry's name instead of writing it as named, or "".
std::string name_refusal(const StubInfo& info, const EntryRecord& entry);
// Entries the stub cannot decode are one PackError naming entry, method and stub. Returns
// the options to write: password-first set when any entry is encrypted. Warns on stderr
// about a command that may not exist on the customer's machine.
PackOptions checked_for_entries(const StubInfo& info, const PackOptions& options,
                                const std::vector<EntryRecord>& entries);
