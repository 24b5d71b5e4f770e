// What a path is, from one search of the platform layer (attributes, times, size).
#include "common/fileinfo.h"
#include "common/BxWin32.h"
#include "common/fileid.h"

namespace {

uint32_t mode_of(uint32_t attributes, const CBxString& extension) {
    const bool folder = attributes & BX_FILE_ATTRIBUTE_DIRECTORY;
    uint32_t owner = BX_S_IREAD;
    if (!(attributes & BX_FILE_ATTRIBUTE_READONLY)) owner |= BX_S_IWRITE;
    const CBxString ext = extension.lower();
    if (folder || ext == CBxString(u"exe") || ext == CBxString(u"cmd") || ext == CBxString(u"bat") ||
        ext == CBxString(u"com"))
        owner |= BX_S_IEXEC;
    return (folder ? BX_S_IFDIR : BX_S_IFREG) | owner | (owner >> 3) | (owner >> 6);
}

// A search never reports a drive's root; a path that can name one ends in its root,
// or in "." or "..".
bool may_name_a_root(const BxFileId& id) {
    return id.extension.length() == 0 && (id.name.length() == 0 || id.name == CBxString(u"."));
}

}  // namespace

bool stat(const CBxString& path, BxFileInfo* info) {
    if (path.find_char(u'*') >= 0 || path.find_char(u'?') >= 0) return false;
    BxFileId id;
    if (!fileid_split(path, &id)) return false;

    // Asking about the drive costs a system call; only a trailing separator or a failed
    // search needs the answer.
    const bool trailing = fileid_is_separator(path.last());
    const bool drive_root = trailing && fileid_is_drive_root(path);
    CBxString lookup(path);
    if (trailing && !drive_root) lookup = lookup.substring(0, lookup.length() - 1);

    BxFindData found;
    const bx_handle h = bxw_find_first(lookup.text(), &found);
    if (h == BX_INVALID_HANDLE) {
        if (!(trailing ? drive_root : may_name_a_root(id) && fileid_is_drive_root(path))) return false;
        info->attributes = BX_FILE_ATTRIBUTE_DIRECTORY;
        info->mode = mode_of(info->attributes, CBxString());
        info->created = info->accessed = info->modified = BxDateTime{1980, 1, 1, 0, 0, 0};
        return true;
    }
    bxw_find_close(h);

    info->attributes = found.attributes;
    info->mode = mode_of(found.attributes, id.extension);
    datetime_from_file_time(found.write_time ? found.write_time : found.creation_time, &info->modified);
    if (!datetime_from_file_time(found.creation_time, &info->created)) info->created = info->modified;
    if (!datetime_from_file_time(found.access_time, &info->accessed)) info->accessed = info->modified;
    return true;
}
