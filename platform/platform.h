// The narrow seams between the plug-in and its operating system. Each has one
// implementation per platform (linux/, win32/) and, where tests must observe
// or steer it, a headless one (headless/, controlled through headless.h).
// The build picks the implementation; callers hold no #ifdef.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Text conversion: one UTF-16 code unit to code page 950 (Big5). Writes at
// most two bytes to out and answers how many; a character without a Big5
// form becomes a space. 0 means the conversion produced nothing.
std::size_t Utf16UnitToCp950(char16_t unit, char out[2]);

// The same for a whole text, appended to out: every unit converts exactly as
// it would on its own (a base character and the mark after it are not
// composed, the halves of a surrogate pair are not paired), in one pass
// through the converter wherever that gives the same bytes. False, with out
// as it was, when a unit's conversion produces nothing.
bool Utf16ToCp950(std::u16string_view units, std::string& out);

// Where this platform converts to code page 950 from a table of its own, the
// table, for a caller that decodes and converts in one loop. It is flat, one
// entry a unit, at an index made from the bytes of the unit's three-byte
// UTF-8 sequence with one mask, one multiplication and one shift, so that a
// loop over Chinese text need not put the unit together first. An entry is
// a two-byte form as first byte | second byte << 8 (neither byte is 0, so
// the entry is over 0xFF), else the one byte; exactly what the two
// functions above give. Null where the system converts.
struct Cp950Table {
  static constexpr std::size_t kEntries = 0x10000;
  // kEntries entries and one 0 after them, so that a four-byte read at any
  // entry stays inside the table.
  const std::uint16_t* entries;
  // The index of the three-byte sequence whose bytes are the low three bytes
  // of `bytes`, first byte lowest: the lead's low four bits and the other
  // two bytes' low six bits, all that make the unit (the bytes after the
  // lead are taken as they are), in the top 16 bits of a product that adds
  // three shifted copies of them; bits 24 to 63 fall out of the product,
  // so they may hold anything. No two units share an index (the table's
  // generator checks it).
  static unsigned IndexOfSequence(std::uint64_t bytes) {
    return static_cast<unsigned>((bytes & 0x3F3F0Fu) * 0x0100440000000000u >> 48);
  }
  static unsigned IndexOfUnit(unsigned unit) {
    return IndexOfSequence((unit >> 12 & 0x0Fu) | (unit >> 6 & 0x3Fu) << 8 | (unit & 0x3Fu) << 16);
  }
  std::uint16_t Entry(unsigned unit) const { return entries[IndexOfUnit(unit)]; }
};
const Cp950Table* DirectCp950Table();

// Windows version (major, minor) as the system reports it; false where the
// system has no such version or cannot tell.
bool GetSystemVersion(std::uint32_t& major, std::uint32_t& minor);

// Blocking wait on the calling thread.
void SleepMs(std::uint32_t milliseconds);

// One line of the failure trace (builds with LUMO_FAILURE_TRACE only): the
// debugger output on Windows, standard error on Linux.
void WriteTrace(std::string_view line);

// Run-time library loading by file name and symbol lookup by exact name.
using LibraryHandle = void*;
LibraryHandle LoadLibraryByName(const char* fileName);
void* FindSymbol(LibraryHandle library, const char* name);
void FreeLibraryHandle(LibraryHandle library);

// Message box flags and results, with the values the Windows API gives them.
constexpr std::uint32_t kMbOk = 0x00000000u;
constexpr std::uint32_t kMbIconExclamation = 0x00000030u;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// A modal message box without owner window; texts are code page 950.
int ShowMessageBox(std::string_view text, std::string_view caption, std::uint32_t flags);

// The plug-in's child window. Attach replaces the window's procedure with the
// plug-in's (which frames the window and draws the text that getText gives)
// and answers the previous procedure; Detach puts that one back.
using NativeWindow = void*;
using WindowProcedure = void*;
struct WindowClient {
  virtual ~WindowClient() = default;
  virtual const char* WindowText() = 0;  // narrow text, NUL-terminated
};
WindowProcedure AttachWindow(NativeWindow window, WindowClient* client);
void DetachWindow(NativeWindow window, WindowProcedure saved);

// Whether the browser hands the element's window over as an XEmbed socket
// (the X11 browsers of the Firefox family ask, and require it): the window
// then is the socket's X window id, and the module plugs its own into it.
bool WindowIsXEmbedSocket();

}  // namespace plat
