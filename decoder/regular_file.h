// Opening paths that come from outside (patches, saved state, drops, the file
// chooser, the command line) for reading: only regular files are read. A FIFO
// waits in open() for a writer, a terminal such as /dev/ptmx waits in read() for
// ever, and opening a device can do things; a folder holds no bytes. Everything
// that reads such a path goes through here, so that none of them can hang a
// thread or read a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace quillorn::files {

// What an opened regular file is.
struct FileFacts {
    int64_t size = 0;
    // Device, inode, size, modification time and change time: two paths with the
    // same identity name the same unchanged file. The change time is there for a
    // file rewritten in place with its size and modification time put back (touch
    // -r, rsync --inplace -t): nothing can set it back.
    std::string identity;
};

// The bytes a file occupies on disk (its blocks), at most its size: the bytes it
// truly holds, since a sparse file's holes hold nothing. A file that reports no
// blocks at all holds its size (file systems that keep no count say 0).
int64_t heldBytes(const struct stat& about);

// Why `path` is not read: "" when it names a regular file once symbolic links
// are followed, else "no such file", "is a folder", "is a device, not a file",
// "is a pipe, not a file", "is a socket, not a file" or the system's message.
// Looks with stat() only; nothing is opened.
std::string whyNotRegular(const std::string& path);

// Opens `path` read-only when it is a regular file: stat() first (nothing else is
// even opened), then open() non-blocking and without becoming a controlling
// terminal, then fstat() on what was opened (the name may name something else by
// then). The descriptor (close-on-exec, blocking again), or -1 with the reason
// (as whyNotRegular, or the system's message).
int openRegularFile(const std::string& path, std::string& reason, FileFacts* facts = nullptr);

// The whole content of a regular file of at most `maxBytes` bytes, or nothing
// (with the reason): anything else, a larger file, or one that grows past the
// cap while it is read.
std::optional<std::string> readRegularFile(const std::string& path, int64_t maxBytes, std::string* reason = nullptr);

} // namespace quillorn::files
