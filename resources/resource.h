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

// Strings the code refers to by name; every other text is addressed by its number.
#define IDS_INCOMPLETE          1000
#define IDS_NO_PASSWORD         1005
#define IDS_BAD_PASSWORD        1006
#define IDS_OPT_NOAUTO          1007
#define IDS_SETUP               1008
#define IDS_OPT_WAIT            1009
#define IDS_DONE_BUTTON         1010
#define IDS_OPT_AUTO            1013
#define IDS_ABORT_QUESTION      1021
#define IDS_ABORTED             1023
#define IDS_FILES_UNZIPPED      1031
#define IDS_INTRO               1032
#define IDS_RUN_AFTER           1035
#define IDS_ABOUT_PRODUCT       1036  // the product's own about text
#define IDS_INFO_BUTTON         1037  // "&Info..." label of the installation About button
#define IDS_MANAGER_MISSING     1038
#define IDS_UNZIPPING           1045
#define IDS_HELP                1049
#define IDS_ABOUT_JOIN          1051
#define IDS_BROWSE_TITLE        1060
#define IDS_TEMP_NAME           1061
#define IDS_THIS_FILE           1063
#define IDS_BAD_ARGS            1069
#define IDS_CAPTION             2000
#define IDS_REPORT_SAVED        2001
#define IDS_HEADER_CORRUPT      2002
#define IDS_NO_MEMORY           2003
#define IDS_INTERNAL_ERROR      2004

#endif
