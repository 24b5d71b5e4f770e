// Resource ids shared by the stubs and the .rc files (windres and C++ both include it).
#ifndef BX_RESOURCE_H
#define BX_RESOURCE_H

#define IDI_APP                 1
#define IDI_DIALOG_ICON         120   // named by the installation dialog; not carried, set at run time

// winuser.h gives IDC_HELP and IDC_ICON to two cursors the stubs never load; here they are
// dialog controls. Include this header after <windows.h>.
#undef IDC_HELP
#undef IDC_ICON

#define IDD_MAIN                100
#define IDD_PASSWORD            400

#define IDC_INTRO               101
#define IDC_OVERWRITE           102
#define IDC_RUN_TEXT            103
#define IDC_HELP                104
#define IDC_FOLDER_LABEL        105
#define IDC_FOLDER              106
#define IDC_STATUS              109
#define IDC_RUN_AFTER           111
#define IDC_ABOUT               112
#define IDC_RUN_MANAGER         113
#define IDC_BROWSE              115
#define IDC_ICON                120
#define IDC_METER               201
#define IDC_PASSWORD_PROMPT     401
#define IDC_PASSWORD            402

#define IDT_SHOW_METER          69
#define IDT_WAIT_PROGRAM        70

// String ids are named in strings_en.rc, beside their texts; the build turns those names
// into resources/bxstring_ids.h.

#endif
