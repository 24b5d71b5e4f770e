// The extraction driver: walks the local headers and writes each entry's file.
#pragma once
#include <cstdint>
#include "common/CBxString.h"

// A decoder the build carries: method, entry point and the operation string of its messages.
struct BxDecoder {
    uint16_t method;
    int (*decode)();       // status: 0 success
    uint32_t operation;    // string id for report_decoder_error; 0 when the decoder reports itself
};
// Defined per build (the set of decoders is a build switch); entries before the
// sentinel at the end.
extern const BxDecoder g_decoders[];
extern const int g_decoder_count;
// Sets the decryption hooks of this build; called once at start-up.
void install_build_modules();
// Frees what a decoder keeps from one entry for the next; the run calls it when it ends.
void release_decoder_memory();

// Password check of an encrypted entry: true when it passes (the header has been consumed).
// Installed by the decryption module; none means encrypted entries cannot be read.
using BxPasswordCheck = bool (*)();
extern BxPasswordCheck g_password_check;
// Lets a host ask for the password when an encrypted entry is met and none is held.
// Null in the stubs: they ask only before a run, when the header says so.
extern void (*g_ask_missing_password)();
// Asks for another password after a wrong one; false when the user cancelled. Null where
// nobody can answer (unattended runs, the tools): a wrong password ends the run.
extern bool (*g_ask_password_again)();
// Whether this build reads AES entries (a build without ignores their records).
extern bool g_have_aes;
// Authentication of an AES entry after its data; none means every entry passes.
using BxAuthenticate = bool (*)();
extern BxAuthenticate g_authenticate;

int run_extraction();
void walk_archive();
void extract_entry();
void decode_entry();
void apply_extra_fields(const uint8_t* extra, uint32_t length);
bool build_output_path();
bool create_parent_folders(bool directory);
bool confirm_overwrite();
void set_output_file_time();
uint32_t skip_entry_data();
void convert_entry_name(char* raw);
// True for a well-formed UTF-8 name with a character beyond ASCII (not with a double-byte ANSI code page).
bool name_is_utf8(const char* raw);
// True when the name, with both separators alike, climbs above the folder it is extracted to.
bool name_leaves_target(const CBxString& name);
