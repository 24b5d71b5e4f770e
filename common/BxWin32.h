// Thin platform layer: the few Win32 services the engine and the common library
// use, with a Win32 implementation and a POSIX one. Constants keep their Win32 values.
#pragma once
#include <cstdint>
#include <cstddef>

using bx_handle = intptr_t;
constexpr bx_handle BX_INVALID_HANDLE = -1;

// CreateFile arguments
enum : uint32_t {
    BX_GENERIC_READ = 0x80000000u, BX_GENERIC_WRITE = 0x40000000u,
    BX_FILE_SHARE_READ = 1, BX_FILE_SHARE_WRITE = 2,
    BX_CREATE_ALWAYS = 2, BX_OPEN_EXISTING = 3,
    BX_FILE_ATTRIBUTE_READONLY = 0x1, BX_FILE_ATTRIBUTE_HIDDEN = 0x2, BX_FILE_ATTRIBUTE_SYSTEM = 0x4,
    BX_FILE_ATTRIBUTE_DIRECTORY = 0x10, BX_FILE_ATTRIBUTE_ARCHIVE = 0x20, BX_FILE_ATTRIBUTE_NORMAL = 0x80,
    BX_FILE_ATTRIBUTE_REPARSE_POINT = 0x400,
    BX_FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u, BX_FILE_FLAG_RANDOM_ACCESS = 0x10000000u,
    BX_FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u,  // a link at the path itself is not followed
    BX_CREATE_NEW = 1,
    BX_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu,
    BX_MOVEFILE_REPLACE_EXISTING = 1, BX_MOVEFILE_DELAY_UNTIL_REBOOT = 4,
};
enum : uint32_t { BX_CP_ACP = 0, BX_CP_OEMCP = 1, BX_CP_UTF8 = 65001 };
enum : uint32_t { BX_MB_PRECOMPOSED = 1, BX_WC_NO_BEST_FIT_CHARS = 0x400 };
enum : uint32_t { BX_DRIVE_UNKNOWN = 0, BX_DRIVE_NO_ROOT_DIR = 1, BX_DRIVE_REMOVABLE = 2, BX_DRIVE_FIXED = 3,
                  BX_DRIVE_REMOTE = 4 };
// Win32 error codes the engine and the tests look at.
enum : uint32_t {
    BX_ERROR_SUCCESS = 0, BX_ERROR_FILE_NOT_FOUND = 2, BX_ERROR_PATH_NOT_FOUND = 3, BX_ERROR_ACCESS_DENIED = 5,
    BX_ERROR_INVALID_HANDLE = 6, BX_ERROR_NOT_ENOUGH_MEMORY = 8, BX_ERROR_NO_MORE_FILES = 18,
    BX_ERROR_NOT_READY = 21, BX_ERROR_INVALID_PARAMETER = 87, BX_ERROR_DISK_FULL = 112,
    BX_ERROR_INSUFFICIENT_BUFFER = 122, BX_ERROR_NEGATIVE_SEEK = 131, BX_ERROR_DIR_NOT_EMPTY = 145,
    BX_ERROR_ALREADY_EXISTS = 183, BX_ERROR_ENVVAR_NOT_FOUND = 203, BX_ERROR_INVALID_FLAGS = 1004,
};

// File times are FILETIME values: 100 ns units since 1601-01-01 UTC.
struct BxSystemTime { uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds; };

struct BxFindData {
    uint32_t attributes;
    uint64_t creation_time, access_time, write_time;
    uint64_t size;
    char16_t name[260];
    char16_t short_name[14];
};

// files
bx_handle bxw_create_file(const char16_t* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags);
bx_handle bxw_create_file_ansi(const char* path, uint32_t access, uint32_t share, uint32_t creation, uint32_t flags);
bool bxw_read_file(bx_handle h, void* buffer, uint32_t count, uint32_t* done);
bool bxw_write_file(bx_handle h, const void* buffer, uint32_t count, uint32_t* done);
// origin 0 start, 1 current, 2 end; -1 on failure (last error set)
int64_t bxw_seek(bx_handle h, int64_t distance, int origin);
bool bxw_close_handle(bx_handle h);
bool bxw_set_file_time(bx_handle h, const uint64_t* creation, const uint64_t* access, const uint64_t* write);
uint32_t bxw_get_last_error();
void bxw_set_last_error(uint32_t code);

// find-first
bx_handle bxw_find_first(const char16_t* path, BxFindData* data);
bool bxw_find_next(bx_handle h, BxFindData* data);
bool bxw_find_close(bx_handle h);

// folders and file system
bool bxw_create_directory(const char16_t* path);
bool bxw_remove_directory(const char16_t* path);
bool bxw_delete_file(const char16_t* path);
uint32_t bxw_get_file_attributes(const char16_t* path);
bool bxw_set_file_attributes(const char16_t* path, uint32_t attributes);
bool bxw_move_file_ex(const char16_t* from, const char16_t* to, uint32_t flags);
// Puts replacement in the place of replaced, which gives it its attributes (on POSIX its
// permissions) first; false, with both files as they were, when that cannot be done.
bool bxw_replace_file(const char16_t* replaced, const char16_t* replacement);
// Which file an open handle is: equal identities are the same file, whatever its names.
struct BxFileIdentity { uint64_t volume, index; };
bool bxw_get_file_identity(bx_handle h, BxFileIdentity* id);
// 1 when the folder path, with every link on it resolved, is root or lies inside it, 0 when it
// lies elsewhere, -1 when that cannot be told.
int bxw_path_within(const char16_t* path, const char16_t* root);
// label of the volume at root ("A:\"), false when it has none readable
bool bxw_get_volume_label(const char16_t* root, char16_t* label, uint32_t capacity);
uint32_t bxw_get_drive_type(const char16_t* root);
uint32_t bxw_get_current_directory(char16_t* buffer, uint32_t capacity);
bool bxw_set_current_directory(const char16_t* path);

// times
bool bxw_dos_date_time_to_file_time(uint16_t date, uint16_t time, uint64_t* ft);
bool bxw_local_file_time_to_file_time(uint64_t local, uint64_t* utc);
bool bxw_file_time_to_local_file_time(uint64_t utc, uint64_t* local);
bool bxw_file_time_to_system_time(uint64_t ft, BxSystemTime* st);
void bxw_get_system_time(BxSystemTime* st);

// text (code page 0 ANSI, 1 OEM, 65001 UTF-8, or a number)
int bxw_multibyte_to_wide(uint32_t codepage, uint32_t flags, const char* src, int src_len, char16_t* dst, int dst_len);
int bxw_wide_to_multibyte(uint32_t codepage, uint32_t flags, const char16_t* src, int src_len, char* dst, int dst_len, bool* used_default);
uint32_t bxw_ansi_code_page();
uint32_t bxw_oem_code_page();
bool bxw_is_dbcs_code_page(uint32_t codepage);
// OemToCharA: OEM text to the ANSI code page; dst holds at least strlen(src) + 1
// bytes (src and dst may be the same buffer).
void bxw_oem_to_ansi(const char* src, char* dst);
bool bxw_is_char_alpha_numeric(char16_t c);
char16_t bxw_char_upper(char16_t c);
char16_t bxw_char_lower(char16_t c);

// environment and process
uint32_t bxw_get_environment_variable(const char16_t* name, char16_t* buffer, uint32_t capacity);
uint32_t bxw_get_windows_directory(char16_t* buffer, uint32_t capacity);
uint32_t bxw_get_module_file_name(char16_t* buffer, uint32_t capacity);
// Overrides the module path (nullptr restores it): the tools make the archive
// they work on the "module".
void bxw_set_module_file_name(const char16_t* path);
// the system's text for an error code, without a trailing line break
uint32_t bxw_format_message(uint32_t code, char16_t* buffer, uint32_t capacity);
int bxw_load_string(uint32_t id, char16_t* buffer, int capacity);
// POSIX build only: where bxw_load_string takes its texts (nullptr: the built-in
// English table), so that a tool can choose another language.
void bxw_set_string_source(const char16_t* (*source)(uint32_t id));
// Large working memory of the decoders (dictionaries, models), read at random: where the
// system has huge pages they are asked for, which spares most TLB misses. Contents undefined.
void* bxw_alloc_large(size_t size);
void bxw_free_large(void* block);
uint32_t bxw_get_tick_count();
void bxw_sleep(uint32_t ms);
[[noreturn]] void bxw_exit_process(int code);
