// The resource ids of the window model's tests, shared by their script and
// their code.
#pragma once

#define IDD_CONTROLS 100
#define IDD_PAGE_FIRST 200
#define IDD_PAGE_SECOND 201
#define IDD_PAGE_THIRD 202
#define IDD_CHOOSER 110

#define IDC_NUMBER 1001
#define IDC_NAME 1002
#define IDC_NOTES 1003
#define IDC_CHECK 1004
#define IDC_RADIO_ONE 1005
#define IDC_RADIO_TWO 1006
#define IDC_RADIO_THREE 1007
#define IDC_OTHER_RADIO 1008
#define IDC_LIST 1009
#define IDC_SPIN_EDIT 1010
#define IDC_SPIN 1011
#define IDC_ADDRESS 1012
#define IDC_TIME 1013
#define IDC_KIND 1014
#define IDC_OPEN 1015
#define IDC_READONLY 1016
#define IDC_PAGE_EDIT 1020

#define IDS_GREETING 101
#define IDS_RUSSIAN 102
#define IDS_EMPTY_NEIGHBOUR 103
#define IDB_STRIP 201
#define IDI_PRODUCT 206
