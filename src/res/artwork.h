// Ids of the runtime's bitmaps and icons. Sets of three come in the sizes
// for up to 124 %, 125 to 149 % and from 150 % display scale.
#pragma once

// The close button: four frames across, masks in the second row.
#define IDB_CLOSE_100 102
#define IDB_CLOSE_125 103
#define IDB_CLOSE_150 104
// The title tab at the top centre of the dialog windows, and its mask.
#define IDB_TAB_100 105
#define IDB_TAB_125 106
#define IDB_TAB_150 107
#define IDB_TAB_MASK_100 108
#define IDB_TAB_MASK_125 109
#define IDB_TAB_MASK_150 110

// The setup program's icon, as Windows shows it for the file: the first
// icon group, which the packer replaces with the vendor's.
#define IDI_SETUP 1

#define IDI_TICKED 112
#define IDI_TICKED_GREYED 113
#define IDI_UNTICKED 114
#define IDI_UNTICKED_GREYED 115
#define IDI_PROGRAM 116
#define IDI_RESTART 117
#define IDI_SHORTCUT 118
#define IDI_SUCCESS 119
#define IDI_INCOMPLETE 120
#define IDI_REMOVE_QUESTION 124
