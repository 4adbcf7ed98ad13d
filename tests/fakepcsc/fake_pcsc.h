// Control of the scripted PC/SC library that the tests load in place of the
// system's. It has the real library's file name and exports; these functions,
// under names of their own, let a test set the scene and read the calls.
//
// The scene: readers, the card in each (ATR, the protocols it offers),
// whether another program holds it, a reply table for commands, attribute
// answers, and forced results for any call by its number or by function and
// occurrence. The log: one text per call, in order, e.g.
//   SCardConnect(ctx=1, "R1", share=1, proto=3) = 0 h=1 p=2
// with the function's name as the system's own library spells it without
// the A suffix, so tests read the same on every platform.
#pragma once

#if defined(_WIN32)
#define FAKEPCSC_EXPORT __declspec(dllexport)
#else
#define FAKEPCSC_EXPORT __attribute__((visibility("default")))
#endif

// What an attribute never set answers: the system library's own code for
// an unsupported feature, which pcsc-lite numbers differently.
#if defined(_WIN32)
#define FAKEPCSC_UNSUPPORTED_FEATURE 0x80100022u
#else
#define FAKEPCSC_UNSUPPORTED_FEATURE 0x8010001Fu
#endif

extern "C" {

// Back to no readers, no log, no forced results; numbering starts again.
FAKEPCSC_EXPORT void fakepcsc_reset(void);

FAKEPCSC_EXPORT void fakepcsc_add_reader(const char* name);
// protocols: 1 T=0, 2 T=1, 3 both. Putting a card back makes the handles of
// the card before it answer 0x80100069 until reconnected.
FAKEPCSC_EXPORT void fakepcsc_insert_card(const char* reader, const unsigned char* atr, unsigned atrLength,
                                          unsigned protocols);
FAKEPCSC_EXPORT void fakepcsc_remove_card(const char* reader);
// A card put back that the service has not noticed yet: the reader's driver
// has it (a reconnection reaches it and negotiates a protocol), but a new
// connection that nothing else refuses answers 0x8010000C. Once noticed,
// the service powers the card up afresh and every handle open on it is left
// with an undefined protocol: its transmits answer 0x8010000F, while its
// status call still answers 0.
FAKEPCSC_EXPORT void fakepcsc_put_back_unnoticed(const char* reader, const unsigned char* atr, unsigned atrLength,
                                                 unsigned protocols);
FAKEPCSC_EXPORT void fakepcsc_notice_card(const char* reader);
// Another program holds the card exclusively: every connect is refused.
FAKEPCSC_EXPORT void fakepcsc_hold_card(const char* reader, int held);

// Forced results: the call answers result without doing anything. By call
// number (1-based, over all functions), or by function and occurrence
// (1-based; 0 forces every call of the function).
FAKEPCSC_EXPORT void fakepcsc_fail_call(unsigned callNumber, long result);
FAKEPCSC_EXPORT void fakepcsc_fail(const char* function, unsigned occurrence, long result);

// Replies to commands: the first unused entry for the exact command bytes
// answers; once all are used the last one repeats. An entry with an empty
// command answers any command nothing else answers. Default: 6D 00.
FAKEPCSC_EXPORT void fakepcsc_add_reply(const unsigned char* command, unsigned commandLength,
                                        const unsigned char* reply, unsigned replyLength);

// SCardGetAttrib: the value of an attribute, or result when it is not 0.
// Attributes never set answer FAKEPCSC_UNSUPPORTED_FEATURE.
FAKEPCSC_EXPORT void fakepcsc_set_attrib(unsigned long id, const unsigned char* value, unsigned length,
                                         long result);

// A number taken at every call (for example how many waits the caller made
// so far), kept with its log entry.
FAKEPCSC_EXPORT void fakepcsc_set_stamp(unsigned (*stamp)(void));

FAKEPCSC_EXPORT unsigned fakepcsc_log_size(void);
FAKEPCSC_EXPORT const char* fakepcsc_log_text(unsigned index);
FAKEPCSC_EXPORT unsigned fakepcsc_log_stamp(unsigned index);

}  // extern "C"
