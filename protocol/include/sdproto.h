// SPDX-License-Identifier: MIT
// Card-server protocol client: request senders and answer readers.
//
// Requests are 'A', a command letter, then a space, an argument and CR, or
// CR alone.  Answers are "OK" or "ER", a decimal count and CR, then exactly
// count payload bytes.
#ifndef CARDLINE_SDPROTO_H
#define CARDLINE_SDPROTO_H

enum {
    SD_CR = 0x0D,         // ends every request and every answer header
    SD_BLOCK_SIZE = 512,  // bytes per put-data and get-data request
    SD_BUFFER_SIZE = 516, // response buffer: payload and its terminating zero
    SD_PAYLOAD_MAX = 515, // largest payload getResultSimple stores
    SD_LINE_MAX = 65536,  // largest listing line: names and sizes, never more
};

// ---------------------------------------------------------------------------
// What callers and scripts rely on: keep these names, results and texts as
// they are.
// ---------------------------------------------------------------------------

// Program state the senders and readers work on (protocol_state.cpp); the
// tool front sets port, the drivers read buffer.
extern int port;                             // port index of the open port
extern unsigned char buffer[SD_BUFFER_SIZE]; // block out, answer payload in

// The two senders every request is built from: three bytes, and a text
// followed by CR, one SendByte per byte.
void SDsendCMD(char c1, char c2, char c3);
void SDsendStringCR(const char *text);

// Waits for one byte of an answer: 0 to 255, or -1 when the answer is lost
// (nothing for answer_timeout ms, the port failed, the run was interrupted,
// or the answer's bound passed).
int rx_wait(int index);

// Reads one answer into buffer: its count for "OK", minus its count for
// "ER", 0 when the header carried no status letters or did not end with its
// CR within answer_timeout ms of its first byte.
int getResultSimple(void);

// Reads one answer and prints its payload as a line: 0 for a listing entry,
// -1 for the end of a listing, 1 for a refusal.
int SDoutputResultLine(void);

// ---------------------------------------------------------------------------
// What cardline adds.
// ---------------------------------------------------------------------------

extern int answer_timeout; // ms of silence after which an answer is lost
// The longest the device took to begin an answer once its request had left
// the line, in ms, over the answers read since it was last set to 0.
extern int longest_turnaround;
// Bytes from the device as the programs print them (device_text.cpp),
// through the port module's mapping of outside text (text_to_terminal).
// One byte of a text printed as it arrives; SDendDeviceText ends the text.
void SDputDeviceByte(int byte);
void SDendDeviceText(void);
// A zero-terminated text as it is to be printed; the next call overwrites it.
const char *SDshownText(const unsigned char *text);

// The command letters of the requests.
enum {
    SD_OPEN_WRITE = 'W',
    SD_PUT_DATA = 'P',
    SD_OPEN_READ = 'R',
    SD_GET_DATA = 'G',
    SD_BEGIN_LISTING = 'B',
    SD_NEXT_ENTRY = 'M',
};

// One sender per request, each made of the calls that fix its bytes (in
// requests.cpp, the only place the programs write to the port).
void SDsendOpenWrite(const char *card_path);              // 'A' 'W' ' ' path CR
void SDsendPutData(const unsigned char *block, int size); // 'A' 'P' ' ' count CR, block
void SDsendOpenRead(const char *card_path);               // 'A' 'R' ' ' path CR
void SDsendGetData(void);                                 // 'A' 'G' ' ' '5' '1' '2' CR
void SDsendBeginListing(const char *card_path);           // 'A' 'B' ' ' path CR
void SDsendNextEntry(void);                               // 'A' 'M' CR

// A request as data, so that one function can send any of them: the
// command letter and what that request carries (card_path, or block and
// size for put data).
struct SDrequest {
    char command;
    const char *card_path;
    const unsigned char *block;
    int size;
};
void SDsendRequest(const SDrequest *request);
// The bytes a request puts on the line, its data block included.
int SDrequestBytes(const SDrequest *request);

// How a step of a run ended, and so how the run did: the one account every
// layer passes up, from the answer's reader to the exit status.  The
// readers give the first eight (SDanswerStatus); the exchange the rest.
enum RunEnd {
    END_GARBLED,           // no status letters, a header not ended in time, a listing
                           // line beyond SD_LINE_MAX, or bytes beyond an answer's count
    END_ANSWERED,          // "OK", read whole
    END_REFUSED,           // "ER", read whole
    END_NO_ANSWER,         // no byte for answer_timeout ms
    END_LINE_LOST,         // the port failed: the adapter unplugged, the device gone
    END_TOO_LONG,          // a count beyond what buffer holds; payload not read
    END_STOPPED,           // a stop (a stop signal, Ctrl-C) while waiting
    END_ANSWER_UNFINISHED, // a payload not ended within its answer's bound:
                           // the answer limit, its line time and a margin
    // The exchange's.
    END_LINE_FAULT,         // the driver counted a break, framing error or overrun
    END_BEYOND_ASKED,       // a block longer than the one asked for, read whole
    END_NOT_QUIET,          // the line never went quiet
    END_STILL_ANSWERING,    // never quiet, with status letters among the bytes, or
                            // past the bound of an earlier run's answer owed
    END_OUT_OF_STEP,        // an answer no request of the run asked for
    END_STOPPED_ANSWERED,   // a stop, and the answer on its way read to its end
    END_STOPPED_UNFINISHED, // a stop, and no end of the answer in time
    END_STOPPED_TWICE,      // a second stop cut the wait for the answer
    END_STOPPED_LINE_LOST,  // a stop, then the port failed while finishing
    END_DEVICE_SILENT,      // no answer to the run's first request, after an earlier
                            // run's owed answer never came either: the device is off
    END_UNDERWAY,           // a request on its way, never ended: killed, the power lost
    END_LOCAL_FAILED,       // the program's own side failed (a local file, the
                            // output) and said why
    END_EXACT,              // nothing went wrong
    END_KINDS
};
RunEnd SDanswerStatus(void);

// "OK" or "ER": byte after previous begins an answer.
int SDstatusLetters(int previous, int byte);

// Once the first byte of an answer has been waited for after_ms, notice is
// called, once per answer (0 or a null notice: never).
void SDnoticeSlowAnswer(int after_ms, void (*notice)(void));

// 1 when a byte of the last answer (or the one under way) has been read.
int SDanswerBegun(void);

#endif
