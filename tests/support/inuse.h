// Files in use and the restart that replaces them: a helper program that
// holds a file as a running program holds its own, the renames and
// deletions Windows carries out at the next start, and that start itself.
#pragma once

#include "process.h"

#include <windows.h>

#include <string>

// Holds a file open in another process without sharing it, as a running
// program holds its own files.
class FileHolder {
public:
    explicit FileHolder(const std::wstring& path);
    ~FileHolder();
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool Holding() const { return holding_; }
    void Release() { holder_.Kill(); }

private:
    HANDLE held_;
    ChildProcess holder_;
    bool holding_ = false;
};

// The pending renames and deletions Windows carries out at the next
// restart ("PendingFileRenameOperations"), as one text.
std::wstring PendingRenames();
// What a restart of Windows does to pending renames and deletions: the
// prefix is restarted (wineboot -r).
bool RestartThePrefix();
// Takes out the pending renames and deletions of files under `folder`, as
// if that restart had happened for them alone; others stay pending.
void ForgetPendingRenamesUnder(const std::wstring& folder);
