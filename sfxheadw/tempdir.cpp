// Where an installation run unzips: a fresh numbered folder under TMP, TEMP or the Windows folder.
#include "sfxheadw/tempdir.h"
#include "common/BxWin32.h"
#include "common/CBxBuffer.h"
#include "common/fileid.h"
#include "common/fileinfo.h"
#include "resources/bxstring_ids.h"

bool find_temp_base(CBxString* folder) {
    CBxString value;
    if (bx_environment_value(u"TMP", &value) <= 1 || value.length() == 0) bx_environment_value(u"TEMP", &value);
    if (value.length() == 0) {
        value = fileid_append_component(bx_windows_folder(), CBxString::load(IDS_TEMP_NAME));
        BxFileInfo info;
        if (stat(value, &info)) {
            if (!(info.mode & 0x4000)) return false;
        } else if (!bxw_create_directory(value.text())) {
            return false;
        }
    }
    *folder = fileid_add_trailing_backslash(fileid_normalise_separators(value));
    return true;
}

bool create_temp_folder(CBxString* folder) {
    CBxString base;
    if (!find_temp_base(&base)) return false;
    for (int n = 0; n < 100; ++n) {
        CBxString candidate = CBxString::format(u"%sBXSE%d.TMP", base.text(), n);
        // %TEMP% may be shared (a service's C:\Windows\Temp): nobody else may reach in.
        if (bxw_create_private_directory(candidate.text())) {
            *folder = candidate;
            return true;
        }
    }
    return false;
}
