// The configuration file on the system's file system: read in pieces, replaced whole, the
// check of what a save would meet, and the system's rules for paths. Each system has its own
// (file_io_linux.cpp, file_io_windows.cpp); paths are wide strings as configFilePath gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a save did. `error` is the system's code for the step that failed (errno on Linux, a
// Win32 error code on Windows; systemErrorText names it), 0 when the file was written;
// `inPlace` says the old file was (or was to be) overwritten instead of replaced, which is not
// safe against a crash.
struct SaveResult {
    int error = 0;
    bool inPlace = false;

    bool saved() const { return error == 0; }
    bool operator==(const SaveResult&) const = default;
};

// The folder of `path`: the path cut before its last separator ("/", and on Windows also
// "\"); a path without one is itself the folder.
std::wstring folderOfPath(const std::wstring& path);
// `name` in `folder`, after the system's separator.
std::wstring pathInFolder(const std::wstring& folder, const std::wstring& name);

// Hands the file's bytes to `feed` in pieces of a few kilobytes, until the end of the file, a
// read error, or `feed` returning false. False when the file cannot be opened for reading
// (missing, a folder, no access); nothing is fed then.
bool readFilePieces(const std::wstring& path, const std::function<bool(std::string_view)>& feed);

// Makes `bytes` the whole content of the file at `path`. Written to a temporary file beside it,
// flushed to the disk and moved over the old one, so that a crash or a failed write leaves the
// old file or the new one, never a part of either. Where the folder takes no new file, the old
// file is written in place (inPlace). A file the user may not write, or has made read-only,
// stays as it is. No temporary file is left behind.
SaveResult replaceFile(const std::wstring& path, const std::string& bytes);
// The error a replaceFile of `path` would meet now, found without changing anything: the file
// may not be written, or there is none and its folder takes no new one. 0 when a save can go
// through (in place at worst); a full disk shows only when writing.
int fileSaveRefusal(const std::wstring& path);

// Whether anything has that name: a file, a folder, a link (even one that leads nowhere).
bool pathExists(const std::wstring& path);
// Whether this user can make a new file in `folder` now.
bool folderTakesNewFile(const std::wstring& folder);

namespace settings {
// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows.
using FileHandle = std::intptr_t;
// Every write of the configuration file goes through this: the bytes it took, or -1 with the
// system's error code in `error`. Tests replace it to make a save fail part-way.
using WriteFunction = std::ptrdiff_t (*)(FileHandle file, const void* data, std::size_t size,
                                         int& error);
extern WriteFunction writeFunction;
std::ptrdiff_t systemWrite(FileHandle file, const void* data, std::size_t size, int& error);
}  // namespace settings
