// SPDX-License-Identifier: MIT
// Serial port module: ports are addressed by a zero-based port index into a
// fixed table of 32 device paths.  One source per platform implements this
// interface; the build picks the one for its target.
#ifndef CARDLINE_RS232_H
#define CARDLINE_RS232_H

// ---------------------------------------------------------------------------
// What callers and scripts rely on: keep these names, results and texts as
// they are.
// ---------------------------------------------------------------------------

// Port table and names.
int ComportCount(void);
const char *ComportName(int index);   // full device path, or null
const char *ShortportName(int index); // display name, or null

// Opening, configuring and closing.  OpenComport returns 0 when the port is
// open and configured, 1 on any failure (described on standard output when
// verbose is non-zero; "invalid baudrate" always).
int OpenComport(int index, int baud, int timeout, int verbose);
int CloseComport(int index);

// Transfers.  Bytes pass unchanged in both directions.
int SendByte(int index, unsigned char byte);                // 1 sent, 0 not
int ReceiveByte(int index);                                 // 0..255, or -1
int PollComport(int index, unsigned char *buf, int size);   // bytes read
int SendBuf(int index, const unsigned char *buf, int size); // written, or -1
void cprintf(int index, const char *text);

// Input queue and modem lines.  ClearInput also forgets the line faults
// counted so far: they belonged to the bytes it drops.
int ByteReady(int index);
int ClearInput(int index);
int IsCTSEnabled(int index);
int SetDTR(int index);
int ClrDTR(int index);

// ---------------------------------------------------------------------------
// What cardline adds.
// ---------------------------------------------------------------------------

// The index of the port a user names by its device: a path on POSIX
// ("/dev/ttyUSB9", "/dev/pts/3"), COMn or \\.\COMn on Win32 ("COM45"), or
// the name the table shows for one of its ports ("ttyUSB0").  A device of
// the table gets its index there; any other the one index kept for a named
// port, whose ShortportName is its name in the table's folder or else its
// path.  -1 when name is no device name.  Each call replaces the named
// port: after a -1 there is none.
int ComportNamed(const char *name);

// The system's code (errno, or GetLastError) of the last failed open step
// of port index, 0 when its last open did not fail at a system call.
int ComportOpenError(int index);

// 1 when the last transfer on the port failed (device gone, I/O error)
// rather than timed out or succeeded; a reader stops waiting on it.
int ComportFailed(int index);

// Milliseconds the line has been quiet: since the last byte arrived or since
// the bytes written have left the line at the port's rate, whichever is
// later; 0 while written bytes are still on their way out.
int ComportSilentMs(int index);

// Milliseconds count bytes take on the line at the open port's rate (a start
// bit, 8 data bits and a stop bit each), rounded up.
int ComportLineTimeMs(int index, int count);

// Milliseconds the line had been quiet when the last byte arrived.  For the
// first byte of an answer that is the device's turnaround after the request
// left the line, an adapter's latency timer included.
int ComportLastGapMs(int index);

// The latency timer of the open port's line as far as the program knows it,
// in ms: 0 when the line has none (a pseudo-terminal, a UART on the
// machine), the adapter's timer when its driver shows it (1 ms once the
// program has set low latency on ftdi_sio), -1 when unknown (Windows, other
// adapters).
int ComportAdapterTimerMs(int index);

// What names the open port's device, whatever name reached it, for what is
// kept per device: into key (key_size bytes; letters, digits and '-' only)
// a name no other device present has (POSIX: "char-MAJOR-MINOR" of the
// open descriptor; Win32: the COM name in one form, "COM3"), and into
// instance what tells this device from an earlier one that had the same
// key (POSIX: for a pseudo-terminal, when its node was made; otherwise "").
// 1 when known.
int ComportDeviceKey(int index, char *key, int key_size, char *instance, int instance_size);

// What names the boot the module's clock counts from (Linux's boot_id), into
// text (size bytes); 0 when the system gives none (Windows).
int ComportClockBoot(char *text, int size);

// Whether the next OpenComport keeps what already waits in the input queue
// (keep non-zero: an answer the device still owes an earlier run, to be
// read as such) or drops it (the default).
void ComportKeepInputOnOpen(int keep);

// Another program that has the port's device open, as "NAME, pid PID"
// into text (size bytes, the name as shown_text shows it); 1 when one is
// found.  It may be reading the
// device's answers.  Costly: for a run that has already failed.  Windows
// keeps a port to one handle, so there it finds none.
int ComportOtherHolder(int index, char *text, int size);

// Lists the serial devices present, one a line: the name to give as the
// port, its number in the table where it has one, and what the system
// says of it.  The count listed; nothing is opened.
int ComportPrintPorts(void);

// Outside text as the programs print it on standard output: the device's
// bytes, and the names the system hands us (a process's name, an
// adapter's USB strings, a DOS device's target).  text_to_terminal is 1
// when standard output is a terminal or console: a control byte (C0 but
// TAB, DEL, UTF-8's C1 pairs) is then shown as '?'; otherwise every byte
// goes as it came.  shown_byte takes the next byte of a text, puts what is
// shown of it in shown and returns how many bytes that is (0 to 2); *held
// carries a C1 lead byte to the byte after it and starts at 0 for a text;
// shown_text_end gives a lead byte still held at the text's end.
// shown_text maps a whole text into shown (size bytes), cut to fit.
extern int text_to_terminal;
int shown_byte(int *held, int byte, unsigned char shown[2]);
int shown_text_end(int *held, unsigned char shown[1]);
void shown_text(const char *text, char *shown, int size);

// The system's words for an error code (GetLastError on Win32, errno on
// POSIX), without a full stop or line end, readable where they are printed:
// to_error picks standard error over standard output, and on Windows a
// console there gets them in its own code page.  Fills text, size bytes.
void ComportSystemText(unsigned long code, int to_error, char *text, int size);

// Text in the system's ANSI code page (SetupAPI's names, a card path as
// sent) as a Windows console on standard error (to_error) or standard
// output shows it, in its own code page: in memory the caller frees.  Null
// when the stream is no console (a pipe or a file takes the bytes as they
// are), on POSIX, or when it cannot be converted: the text is then printed
// as it is.
char *ComportConsoleText(const char *text, int to_error);

// 1 when standard error (to_error) or standard output is a console or a
// terminal.
int ComportStreamIsConsole(int to_error);

// Prints the accepted rates as one line: "the rates are 110, 300, ...".
void ComportPrintRates(void);

// Changes the per-byte timeout of an open port (ms, as OpenComport takes
// it); 1 when done.  Short waits for a quiet line use it.
int SetComportTimeout(int index, int timeout);

// Milliseconds on the monotonic clock the module measures silences on.
long long ComportClockMs(void);

// Line faults the driver has seen on received bytes, as a set of bits.
enum {
    LINE_BREAK = 1,
    LINE_FRAMING = 2,
    LINE_PARITY = 4,
    LINE_OVERRUN = 8,        // the UART lost bytes
    LINE_BUFFER_OVERRUN = 16 // the driver's input buffer lost bytes
};

// The line faults counted on the port since it was opened or its input
// last cleared; 0 when the driver keeps no counts (a pseudo-terminal).
int ComportLineFaults(int index);

// Stops (a stop signal, Ctrl-C).  InterruptComports is safe in a signal
// handler and from another thread.  The first stop ends the module's read
// waits at once, now and until the program takes it with ComportTakeStop,
// so that the program can finish the request on its way and read its
// answer; writes go on.  A second stop ends every wait at once, now and from
// now on, and the close of a port then discards output still queued.
void InterruptComports(void);
int ComportInterrupted(void); // 1 once a stop has come
int ComportStops(void);       // the stops so far: 0, 1, or 2 for two or more
void ComportTakeStop(void);

#endif
