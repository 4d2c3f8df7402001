// Identifiers of the module's resources; included by quelvar.rc and the code.
#pragma once

#define IDS_CONTROL_TYPE_NAME 1      /* "Quelvar Control" */
#define IDS_PROPERTY_PAGE_NAME 2     /* "Quelvar Property Page" */
#define IDS_PROPERTY_PAGE_CAPTION 200 /* "General" */

#define IDB_TOOLBOX 1   /* 16 x 15, 16 colours */
#define IDB_PICTURE 202 /* 48 x 48, 256 colours: what the control draws */
#define IDB_BOARD 203   /* 43 x 39, 16 colours; not used */

#define IDI_CONTROL 1

#define IDD_ABOUT_BOX 1
#define IDD_PROPERTY_PAGE 200
