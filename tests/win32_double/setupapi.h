// SPDX-License-Identifier: MIT
// The SetupAPI and registry calls the Win32 backend's port listing makes,
// as SETUPAPI.DLL and ADVAPI32.DLL declare them, for the recording double.
#pragma once

#include "windows.h"

// Declares the types, constants and prototypes for walking a device set. SetupDiGetClassDevsA
// gives the set, SetupDiEnumDeviceInfo fills an SP_DEVINFO_DATA for an index, and that record goes
// to the calls for properties, the instance id and the registry key. RegCloseKey ends the use of a
// key, SetupDiDestroyDeviceInfoList that of the set.
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
typedef void *HDEVINFO;
// The same typedef stands in shlobj.h; C++ accepts the repetition as long as both name the same
// type.
typedef void *HWND;
typedef void *HKEY;
typedef DWORD REGSAM;
typedef struct _SP_DEVINFO_DATA {
    // The caller sets this to sizeof(SP_DEVINFO_DATA) before the call that fills the record.
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    std::uintptr_t Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

#define DIGCF_PRESENT 0x00000002
#define DICS_FLAG_GLOBAL 0x00000001
#define DIREG_DEV 0x00000001
#define KEY_READ 0x20019
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
// The last error that tells the end of an enumeration from a failure.
#define ERROR_NO_MORE_ITEMS 259
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_MFG 0x0000000B
#define SPDRP_FRIENDLYNAME 0x0000000C

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *class_guid, LPCSTR enumerator, HWND parent,
                                     DWORD flags);
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA device);
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD property,
                                              LPDWORD type, BYTE *buffer, DWORD size,
                                              LPDWORD required);
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA device, LPSTR id, DWORD size,
                                        LPDWORD required);
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA device, DWORD scope, DWORD profile,
                                 DWORD key_type, REGSAM access);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set);
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, BYTE *data,
                             LPDWORD size);
LONG WINAPI RegCloseKey(HKEY key);
