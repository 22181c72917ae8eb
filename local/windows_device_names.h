// SPDX-License-Identifier: MIT
// The names Windows keeps for its devices in every folder: a file given one
// of them is no file but the device (NUL swallows the bytes, COM7 sends them
// down a serial line).
#ifndef CARDLINE_WINDOWS_DEVICE_NAMES_H
#define CARDLINE_WINDOWS_DEVICE_NAMES_H

// 1 when name (UTF-8, one path component) is a device on Windows: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9 (with the
// superscript digits 1 to 3 too), in any case, alone or before an
// extension, with trailing dots or spaces ("nul.txt", "Con.", "lpt1 .log").
int is_windows_device_name(const char *name);

// 1 when name is such a device's name and nothing more: no extension, no
// trailing dot, space or colon ("NUL", "com3", but not "com3.txt").
int is_bare_windows_device_name(const char *name);

#endif
