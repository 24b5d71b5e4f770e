// Removing an installation run's temporary folder; what cannot go now goes at the next reboot.
#include "sfxheadw/cleanup.h"
#include "common/BxWin32.h"
#include "common/fileid.h"
#include "sfxheadw/bxstate.h"
#include "sfxheadw/bxui.h"
#include "resources/bxstring_ids.h"

static void delete_file_patiently(const CBxString& path) {
    uint32_t deadline = bxw_get_tick_count() + 1000;
    for (;;) {
        bxw_set_file_attributes(path.text(), BX_FILE_ATTRIBUTE_NORMAL);
        if (bxw_delete_file(path.text())) return;
        bx_ui_pump();
        if (int32_t(bxw_get_tick_count() - deadline) >= 0) break;
        bxw_sleep(50);
    }
    if (g_state.platform.nt) bxw_move_file_ex(path.text(), nullptr, BX_MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool remove_folder_tree(const CBxString& folder) {
    if (g_state.keep_temporary) return false;
    if (folder.length() < 4) {
        bx_message(CBxString::load(IDS_CHDIR_ERROR), BXMB_OK);
        return false;
    }
    BxFindData found;
    bx_handle search = bxw_find_first(fileid_append_component(folder, CBxString(u"*.*")).text(), &found);
    if (search != BX_INVALID_HANDLE) {
        do {
            // By the long name: a short name may be shared by several files (Wine's are, often)
            // and can name another file than the one found.
            CBxString path = fileid_append_component(folder, CBxString(found.name));
            if (found.attributes & BX_FILE_ATTRIBUTE_REPARSE_POINT) {
                // Never follow a junction or link out of the folder: remove the link itself.
                if (found.attributes & BX_FILE_ATTRIBUTE_DIRECTORY)
                    bxw_remove_directory(path.text());
                else
                    delete_file_patiently(path);
            } else if (found.attributes & BX_FILE_ATTRIBUTE_DIRECTORY) {
                CBxString plain(found.name);
                if (plain == CBxString(u".") || plain == CBxString(u"..")) continue;
                if (!remove_folder_tree(path)) bxw_remove_directory(path.text());
            } else {
                delete_file_patiently(path);
            }
        } while (bxw_find_next(search, &found));
        bxw_find_close(search);
    }
    return bxw_remove_directory(folder.text());
}
