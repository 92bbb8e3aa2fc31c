// Where a sample file's bytes come from: a file on disk, a block of memory (a
// download), or any stream a caller adapts (the plug-in's JUCE streams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillorn::decoder {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes from the current position into `into`: the count read, 0
    // at the end, below 0 on a read error.
    virtual int64_t read(uint8_t* into, int64_t size) = 0;
    // Moves to `position` (bytes from the start); false when it cannot.
    virtual bool seek(int64_t position) = 0;
    // Bytes in the source, or -1 when unknown.
    virtual int64_t size() const = 0;
    // Bytes the source truly holds, at most size(): for a file, what it occupies on
    // disk, since a sparse file's holes hold nothing (they read as zeros that no
    // writer wrote). What a file's headers claim is weighed against this.
    virtual int64_t held() const { return size(); }
};

// Reads up to `size` bytes at `position`, over as many reads as the source needs:
// the count read (short only at the end or at a read error after some bytes), or
// -1 when it could not seek or read anything.
int64_t readAt(ByteSource& source, int64_t position, uint8_t* into, int64_t size);

// Bytes in memory the caller keeps alive while the source is used.
class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int64_t read(uint8_t* into, int64_t size) override;
    bool seek(int64_t position) override;
    int64_t size() const override { return static_cast<int64_t>(size_); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A regular file opened for reading (files::openRegularFile: a FIFO, a device or
// a folder is never opened); opened() is false when it could not be, the reason
// in error().
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool opened() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // The file's device, inode, size, modification and change time (files::FileFacts).
    const std::string& identity() const { return identity_; }

    int64_t read(uint8_t* into, int64_t size) override;
    bool seek(int64_t position) override;
    int64_t size() const override { return size_; }
    // Asked of the open file itself (files::heldBytes), each time.
    int64_t held() const override;

private:
    int fd_ = -1;
    int64_t size_ = -1;
    std::string error_;
    std::string identity_;
};

} // namespace quillorn::decoder
