// The module's fixed tables: the platform's port device paths and the line
// rates every backend accepts.
#ifndef CARDLINE_COMPORT_TABLE_H
#define CARDLINE_COMPORT_TABLE_H

enum { COMPORT_COUNT = 32 };

// Device path of each port index; built in at compile time, never written.
extern const char *const comports[COMPORT_COUNT];

// Length of the folder or namespace prefix in front of each display name.
extern const int comport_prefix_length;

// 1 when baud is one of the 16 accepted rates, matched exactly.
int baud_accepted(int baud);

#endif
