// Small Win32 helpers of the host program: UTF-8/UTF-16 conversion, paths, whole-file
// reads and writes that replace their target only once everything was written, and the
// program's stdout/stderr lines. Nothing here throws except std::bad_alloc.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace app {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// The folder of this program, without a trailing backslash.
std::wstring program_folder();
// An absolute path for a path given on the command line (relative to the current folder).
std::wstring full_path(const std::wstring& path);
std::wstring folder_of(const std::wstring& path);
bool is_directory(const std::wstring& path);
bool is_file(const std::wstring& path);
// Whether Windows opens a path given on the command line (full: its full_path) as a device
// rather than a file: one it resolves into the device namespace, or one whose file name
// (after any drive's colon) is a device's, in any folder and with any extension ("NUL",
// "C:\out\COM1.wav"). What is written there is gone, so it must not count as written.
bool is_device_path(const std::wstring& given, const std::wstring& full);
// Whether two paths name one file (the same volume and file index: also through a link or
// another spelling); false when either cannot be opened.
bool same_file(const std::wstring& a, const std::wstring& b);

// False when the file cannot be read; an absent file sets *exists false and answers true.
bool read_whole_file(const std::wstring& path, std::vector<std::uint8_t>* bytes, bool* exists);
// Writes a temporary file beside path and renames it over path.
bool replace_file_contents(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

// "name.tmp<pid>" beside the target: the same folder, so the final rename cannot cross
// volumes, and a name no reader mistakes for the finished file.
std::wstring temporary_name_for(const std::wstring& target);
bool rename_over(const std::wstring& from, const std::wstring& to);

// Text for the last Win32 error, or for the given code.
std::string error_text(DWORD code = GetLastError());

// One line to stdout, and one to stderr prefixed with the program's name.
void say(const std::string& line);
void complain(const std::string& line);
// Raw text to stderr, flushed (for the progress bar).
void to_stderr(const std::string& text);
bool stderr_is_terminal();

}  // namespace app
