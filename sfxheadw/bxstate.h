// Shared extraction state: one record for the whole run, one per-entry record.
#pragma once
#include <cstdint>
#include <cstddef>
#include "common/BxWin32.h"
#include "common/CBxString.h"

// Header flag bits, as the packer stores them at offset 28 of SfxHeader.
enum : uint32_t {
    SFXF_OVERWRITE = 0x2,
    SFXF_WAIT_PROGRAM = 0x4,
    SFXF_HAS_CAPTION = 0x10,
    SFXF_WAIT_DONE = 0x40,
    SFXF_PASSWORD_FIRST = 0x100,
    SFXF_AUTO = 0x200,
    SFXF_CRC_FROM_SECTIONS = 0x800,
    SFXF_SPANNED = 0x1000,
    SFXF_INFO_BUTTON = 0x2000,
    SFXF_SPANNED_EXE = 0x8000,
    SFXF_RUN_SHELL = 0x10000,
    SFXF_RUN_VERB = 0x20000,
    SFXF_CAPTION_TITLE = 0x40000,
    SFXF_START_ASK = 0x80000,
    SFXF_START_OKCANCEL = 0x100000,
    SFXF_PASS_ARGV0 = 0x200000,
    SFXF_HIDDEN = 0x400000,
};

// The 58-byte record the packer fills in. Packed little-endian layout; the stub
// carries one in initialised data, tools parse it out of a file.
#pragma pack(push, 1)
struct SfxHeader {
    uint8_t marker[8];
    uint32_t stub_crc;
    uint32_t archive_start;
    uint32_t config_offset;
    uint32_t end_record_offset;
    uint32_t total_size;
    uint32_t flags;
    char wait_program[10];
    uint16_t completion;
    uint32_t reserved_eight;   // 8 in every unpacked stub
    uint8_t reserved_zero[6];
    uint32_t entry_point;
};
#pragma pack(pop)
static_assert(sizeof(SfxHeader) == 58, "SfxHeader is 58 bytes");

constexpr size_t kSfxMarkerSize = 8;
// A 32-bit process cannot have more in one block; native builds keep the same limit
// so that both give the same answers for the same archive.
constexpr uint32_t kMaxAllocation = 0x7FFFFFFFu;
struct BxStream;
// Fills out[8] with the header marker. Built at run time so that the only copy
// of the marker in a stub image is the header itself.
void sfx_marker(uint8_t out[8]);

enum class BxMode { standard, installation };

// What a stub's process ends with; a script that runs it has nothing else to go by.
// An installation stub that waited for its setup program ends with that program's code.
enum : int {
    BX_EXIT_OK = 0,         // everything extracted (or the user declined at the start)
    BX_EXIT_INTERNAL = 1,   // internal error or out of memory
    BX_EXIT_FAILED = 2,     // an error ended the run, or the self-extractor itself is damaged
    BX_EXIT_CANCELLED = 3,  // the user cancelled the run
};

// The eight configuration strings by meaning; their order in the block
// depends on the mode.
struct SfxConfig {
    CBxString about;
    CBxString command;
    CBxString params;
    CBxString skipped;
    CBxString dialog_text;   // installation mode only
    CBxString caption;
    CBxString start_message;
    CBxString info;
    CBxString default_folder; // standard mode only
};

constexpr uint32_t kIoBlock = 28672;       // read and flush unit
constexpr uint32_t kIoBufferSize = 28692;  // allocated size of input and staging buffers
constexpr uint32_t kWindowSize = 1048576;
constexpr uint32_t kMaxRawName = 3120;
constexpr uint32_t kConfigMaxCompressed = 1288;
constexpr uint32_t kConfigMaxInflated = 4608;

struct EntryInfo {
    uint64_t comp_size = 0;
    uint64_t uncomp_size = 0;
    uint32_t crc = 0;
    uint32_t flags = 0;            // bit 0 encrypted; 0x100 AE; 0x400 AE-2; 0x1000 BX
    uint16_t actual_method = 0;
    uint16_t key_bits = 0;
    uint32_t bx_value1 = 0, bx_value2 = 0;  // unread: no cipher for "BX" entries uses them yet
};

enum : uint32_t {
    ENTRY_ENCRYPTED = 0x1,
    ENTRY_AES = 0x100,
    ENTRY_AE2 = 0x400,
    ENTRY_BX = 0x1000,
};

struct BxPlatformFlags {
    bool use_ansi_file_calls = false;
    // win_me, nt5, nt52 and nt51 are unread: the one version probe records them for checks to come.
    bool win_me = false;
    bool nt = false;
    bool nt5 = false;
    bool nt52 = false;
    bool nt51 = false;
    bool nt6 = false;
};

struct ExtractState {
    // archive file
    bx_handle archive = BX_INVALID_HANDLE;
    uint16_t current_disk = 0;
    bool spanned = false;
    bool volumes_exe = false;

    // signatures, built at start-up; sig_descriptor is unread (descriptors are skipped by length)
    uint8_t sig_local[4], sig_central[4], sig_end[4], sig_digsig[4], sig_span[4], sig_descriptor[4];

    // buffers
    uint8_t* input_buffer = nullptr;
    uint8_t* output_buffer = nullptr;
    uint8_t* window = nullptr;

    // current local header (version_needed is kept as read; nothing depends on it)
    uint16_t version_needed = 0, gp_flags = 0, method = 0, dos_time = 0, dos_date = 0;
    uint32_t header_crc = 0;
    uint16_t name_length = 0, extra_length = 0;
    bool data_descriptor = false;

    // decoder input and output cursors: decio's alone, decoders use its functions
    const uint8_t* input_ptr = nullptr;
    uint32_t input_available = 0;  // buffered, not yet taken
    int64_t input_unread = 0;      // the rest of the data, still in the archive
    bool input_exhausted = false;
    uint32_t staging_fill = 0;

    // output side
    uint64_t entry_written = 0;
    BxStream* output_stream = nullptr;

    // integrity
    uint32_t crc = 0;

    // names
    char raw_name[kMaxRawName + 1] = {};
    CBxString entry_path;
    CBxString unicode_name;

    // progress
    uint32_t bytes_processed = 0, bytes_at_meter = 0;
    bool meter_visible = false;

    // strings
    CBxString module_path;
    CBxString target_folder;
    SfxConfig config;
    CBxString extra_args;
    char* password = nullptr;

    // counters and switches
    int32_t files_processed = 0;
    bool extraction_active = false;
    bool auto_run = false;
    bool wait_done = false;
    bool overwrite = false;
    bool password_first = false;
    bool keep_temporary = false;  // installation mode: leave the temporary folder alone
    bool cancel = false;          // set by Close/Cancel; ends every wait
    bool abort_requested = false; // the user answered Yes to "Abort unzip operation?"
    int32_t names_refused = 0;    // entries of this run whose names the ANSI build cannot write
    // -silent: nobody is there; nothing is shown and no question waits.
    bool silent = false;
    // Silent, or automatic or hidden by the header: a message that only informs shows no box.
    bool unattended = false;
    bool keep_existing = false;   // -keep: existing files stay without a question
    CBxString log_path;           // -log=: every message, one line each
    CBxString given_password;     // -password=: taken instead of the prompt
    int exit_code = BX_EXIT_OK;

    BxPlatformFlags platform;
    const SfxHeader* header = nullptr;
    BxMode mode = BxMode::standard;
    bool ansi_build = false;
};

extern ExtractState g_state;
extern EntryInfo g_entry;
