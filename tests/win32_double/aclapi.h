// SPDX-License-Identifier: MIT
// The one call of <aclapi.h> the programs make, for the recording double.
#pragma once

#include "windows.h"

typedef struct _ACL *PACL;
typedef DWORD SECURITY_INFORMATION;
typedef enum _SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1 } SE_OBJECT_TYPE;
#define OWNER_SECURITY_INFORMATION 0x00000001

DWORD WINAPI GetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION which,
                             PSID *owner, PSID *group, PACL *dacl, PACL *sacl,
                             PSECURITY_DESCRIPTOR *descriptor);
