// SPDX-License-Identifier: MIT
// Names as typed on Windows are kept as UTF-8 and handed to the wide calls.
#ifndef CARDLINE_WIN32_WIDE_H
#define CARDLINE_WIN32_WIDE_H

#include <windows.h>

// text in code_page (UTF-8 when CP_UTF8) as wide text the caller frees;
// null when it is no valid text there or memory ran out.
wchar_t *wide_of(const char *text, UINT code_page);

#endif
