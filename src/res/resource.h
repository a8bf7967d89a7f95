// Resource numbers of Plexaro.dll. Control numbers are per dialog (the same number names
// different controls in different templates); the prefix says which template they belong to.
#pragma once

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// --- dialog templates (19005 and 19014 are defined with their controls below) ---
#define IDD_CREATE_GROUP 19000
#define IDD_GROUP_INFO 19003
#define IDD_SHARE_SETTINGS 19006
#define IDD_GROUP_NOTICE 19007
#define IDD_GROUP_SHARE 19008

// --- icons (16, 20, 24, 32 and 48 pixels square, 32-bit with alpha; drawn by tools/make_icons.py) ---
#define IDI_FOLDER_CLOSED 19000
#define IDI_FOLDER_OPEN 19001
#define IDI_HIERARCHY 19003
#define IDI_PERSON 19004

// --- IDD_CREATE_GROUP ---
#define IDC_CREATE_NAME 19000
#define IDC_CREATE_DESCRIPTION 19002

// --- IDD_GROUP_INFO ---
#define IDC_INFO_ID 19000
#define IDC_INFO_NAME 19002
#define IDC_INFO_NOTICE 19003
#define IDC_INFO_DESCRIPTION 19004

// --- IDD_SHARE_SETTINGS (sizes in M) ---
#define IDC_SHARE_SPACE_LIMIT 19000
#define IDC_SHARE_SPACE_USED 19002
#define IDC_SHARE_SPACE_FREE 19003
#define IDC_SHARE_FILE_SIZE_LIMIT 19004
#define IDC_SHARE_FILE_TYPES 19006

// --- IDD_GROUP_NOTICE ---
#define IDC_NOTICE_TEXT 19000

// --- IDD_GROUP_SHARE ---
#define IDC_FILES_LIST 19005
#define IDC_FILES_DOWNLOAD 19007
#define IDC_FILES_DELETE 19008
#define IDC_FILES_UPLOAD 19009

// --- IDD_GROUP_MEMBERS: the group members window and its organisation tree ---
#define IDD_GROUP_MEMBERS 19005
#define IDC_MEMBERS_TREE_SEARCH 19000
#define IDC_MEMBERS_LIST_SEARCH 19002
#define IDC_MEMBERS_LIST 19005
#define IDC_MEMBERS_ADD 19007
#define IDC_MEMBERS_REMOVE 19008
#define IDC_MEMBERS_FIND 19009
#define IDC_MEMBERS_TREE 19010
#define IDC_MEMBERS_QUERY 19011
#define IDC_MEMBERS_REFRESH 19012

// --- IDD_INFO_SHARE: the information sharing window ---
#define IDD_INFO_SHARE 19014
#define IDC_INFOSHARE_TITLE 19000
#define IDC_INFOSHARE_CONTENT 19002
#define IDC_INFOSHARE_MEMO 19003
#define IDC_INFOSHARE_FIND_TITLE 19004
#define IDC_INFOSHARE_LIST 19005
#define IDC_INFOSHARE_FIND_CONTENT 19006
#define IDC_INFOSHARE_SAVE 19007
#define IDC_INFOSHARE_QUERY 19008
#define IDC_INFOSHARE_PUBLISHER 19013
#define IDC_INFOSHARE_TIME 19014
#define IDC_INFOSHARE_FROM 19017
#define IDC_INFOSHARE_FIND_PUBLISHER 19018
#define IDC_INFOSHARE_TO 19019
// The board's own commands, which no control carries: the default id while a message is being
// written (Enter then presses nothing), and the check the window posts itself while rows arrive.
#define IDC_INFOSHARE_NO_DEFAULT 19020
#define IDC_INFOSHARE_ROWS_SETTLED 19021
// The items of the list's pop-up menu; the window receives each less 65536 (low 16 bits).
#define ID_INFOSHARE_DELETE 88810
#define ID_INFOSHARE_NEW 88811
#define ID_INFOSHARE_MODIFY 88812
