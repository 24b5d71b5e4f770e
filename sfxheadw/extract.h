// The extraction driver: walks the local headers and writes each entry's file.
#pragma once
#include <cstdint>
#include "common/BxWin32.h"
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
// Called once an entry's file is complete and in place, with the identity of the file that
// was written: the installation stubs hold their command's file from then on.
extern void (*g_entry_written)(const CBxString& path, const BxFileIdentity& written);
// Whether this build reads AES entries (a build without ignores their records).
extern bool g_have_aes;
// Authentication of an AES entry after its data; none means every entry passes.
using BxAuthenticate = bool (*)();
extern BxAuthenticate g_authenticate;

// A host that reads a Zip by its central directory walks it in g_walk_entries, which
// walk_archive then runs instead of the stubs' walk, and puts the directory's facts in place of
// the local header's: the name in g_directory_name once the local one is read, sizes, CRC and
// the rest in g_directory_facts once the name is converted.
extern void (*g_walk_entries)();
extern void (*g_directory_name)();
extern void (*g_directory_facts)();
// Reads a name without the UTF-8 flag where the host knows its code page better than the
// stubs' guess (OEM or ANSI, UTF-8 by its form); null in the stubs. A null result keeps the guess.
extern CBxString (*g_read_plain_name)(const char* raw);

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
