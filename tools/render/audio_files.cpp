/*
 * Reads audio files into DecodedAudio through a sample reader, and writes WAV and text output
 * through a hidden temporary file beside the target that is renamed into place on commit.
 * decodeFile opens regular files only, sets memory and CPU limits from the frame cap, and turns
 * each reader outcome into a message; readSample and readAudio call it with different caps. Both
 * writers follow the same open, write, commit order. abandon, also run by the destructors and by
 * open itself, closes the file and deletes the temporary, so a failed or unfinished write leaves
 * the target alone.
 */
#include "audio_files.h"

#include "regular_file.h"
#include "sample_decoder.h"
#include "sample_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::render {

namespace fs = std::filesystem;

namespace {

// A fresh temporary file beside `path`, hidden, with a unique suffix; -1 on
// failure with the message in error.
int makeTemporary(const std::string& path, std::string& temporary, std::string& error) {
    const fs::path target(path);
    // A path ending in a slash, such as "out/", has an empty filename.
    if (target.filename().empty()) {
        error = path + ": not a file name";
        return -1;
    }
    // A bare name like "a.wav" puts the temporary in the current folder.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = path + ": no such folder " + folder.string();
        return -1;
    }
    if (fs::is_directory(target, ec)) {
        error = path + ": is a folder";
        return -1;
    }
    std::string hidden = target.filename().string();
    hidden.insert(hidden.begin(), '.');
    hidden.append(".XXXXXX");
    // "out/a.wav" gives "out/.a.wav.XXXXXX". mkstemp replaces the six X's in place, which is why
    // the buffer of name is passed.
    std::string name = (folder / hidden).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        return -1;
    }
    // mkstemp makes the file private; the finished file gets the usual rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temporary = name;
    return fd;
}

bool renameInto(const std::string& temporary, const std::string& path, std::string& error) {
    std::error_code ec;
    // On failure the temporary is deleted, so no hidden file is left behind.
    fs::rename(temporary, path, ec);
    if (ec) {
        error = path + ": cannot write: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

namespace {

// Decodes a whole file, at most maxFrames of it, in a sample reader (as the
// instrument does); `channels` is the file's own count. False with a message
// naming the file.
bool decodeFile(const std::string& path, int64_t maxFrames, DecodedAudio& out, int& channels, std::string& error) {
    // A regular file only: a FIFO or a device would hold the tool.
    std::string why;
    const int fd = files::openRegularFile(path, why);
    if (fd < 0) {
        // The reason text from openRegularFile is matched exactly to reshape two known cases.
        error = path + ": " + (why == "no such file" ? why
                               : why == "is a folder" ? "is a folder, not an audio file"
                                                      : "cannot read: " + why);
        return false;
    }
    reader::Reading::Options options;
    options.maxFrames = maxFrames;
    // As much memory as the frames asked for take, and CPU time in proportion.
    options.limits.memoryBytes = reader::memoryFor(maxFrames);
    // CPU seconds are kDecodeCpuSeconds times the number of kMaxSampleFrames blocks in maxFrames,
    // rounded up and at least 1; a cap of 2.5 blocks gives 3 times.
    options.limits.cpuSeconds = static_cast<int>(
        reader::kDecodeCpuSeconds * std::max<int64_t>(1, (maxFrames + decoder::kMaxSampleFrames - 1) / decoder::kMaxSampleFrames));
    auto room = reader::Room::take(options.limits.memoryBytes, nullptr);
    reader::Outcome outcome = reader::Outcome::Failed;
    auto reading = reader::Reading::start(std::move(*room), fd, options, outcome);
    ::close(fd);
    reader::Format format;
    // When start returns null, outcome keeps the value start set.
    if (reading != nullptr) outcome = reading->format(format);
    if (outcome == reader::Outcome::Decoded) {
        out.sampleRate = format.sampleRate;
        out.left.assign(static_cast<std::size_t>(format.frames), 0.0f);
        // The right channel stays empty unless the decoded format has two channels.
        out.right.assign(format.channels == 2 ? static_cast<std::size_t>(format.frames) : 0, 0.0f);
        float* into[2] = {out.left.data(), out.right.data()};
        outcome = reading->frames(into);
    }
    switch (outcome) {
    case reader::Outcome::Decoded:
        // The count reported is the source's own channel count, which readAudio checks.
        channels = format.sourceChannels;
        return true;
    case reader::Outcome::NoFrames: error = path + ": holds no audio"; break;
    case reader::Outcome::NotAudio: error = path + ": not an audio file this tool can read"; break;
    case reader::Outcome::Refused:
        error = path + ": " + (reading != nullptr && !reading->refusal().empty() ? reading->refusal() : "cannot read the file");
        break;
    case reader::Outcome::TooMuchMemory: error = path + ": cannot read the file: too much memory to read"; break;
    case reader::Outcome::TooSlow: error = path + ": cannot read the file: reading it took too long"; break;
    case reader::Outcome::Failed: error = path + ": cannot read the file: the sample reader failed"; break;
    case reader::Outcome::CannotRead:
    case reader::Outcome::Stopped: error = path + ": cannot read the file"; break;
    }
    // On any failure out is emptied, so callers never see part of a decode.
    out = {};
    return false;
}

} // namespace

// A sample is capped at decoder::kMaxSampleFrames, and its channel count is not checked.
bool readSample(const std::string& path, DecodedAudio& out, std::string& error) {
    int channels = 0;
    return decodeFile(path, decoder::kMaxSampleFrames, out, channels, error);
}

bool readAudio(const std::string& path, DecodedAudio& out, std::string& error, int64_t wantedFrames) {
    constexpr int64_t kMaxInputFrames = int64_t{1} << 31;
    int channels = 0;
    DecodedAudio audio;
    // One frame more than is wanted tells a file that is too long.
    const int64_t wanted = std::clamp<int64_t>(wantedFrames, 0, kMaxInputFrames);
    if (!decodeFile(path, wanted + 1, audio, channels, error)) return false;
    if (channels > 2) {
        error = path + ": has " + std::to_string(channels) + " channels; one or two are supported";
        return false;
    }
    if (static_cast<int64_t>(audio.frames()) > kMaxInputFrames) {
        error = path + ": is too long (more than 2^31 frames)";
        return false;
    }
    audio.left.resize(std::min<std::size_t>(audio.left.size(), static_cast<std::size_t>(wanted)));
    // When present, the right channel is trimmed to the same length as the left.
    if (!audio.right.empty()) audio.right.resize(audio.left.size());
    out = std::move(audio);
    return true;
}

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::string& path, int sampleRate, std::string& error) {
    // Reopening first discards any file still in progress.
    abandon();
    const int fd = makeTemporary(path, temporary_, error);
    if (fd < 0) return false;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    // RF64 that stays plain WAV below 4 GB.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    // With SF_TRUE, libsndfile closes fd when the file is closed. On an open failure the
    // descriptor is still ours, so it is closed here.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        error = path + ": cannot write a WAV file (" + sf_strerror(nullptr) + ")";
        ::close(fd);
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
        return false;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    file_ = file;
    path_ = path;
    return true;
}

bool WavWriter::write(const float* left, const float* right, int frames, std::string& error) {
    if (file_ == nullptr) return false;
    // The buffer is reused between calls and laid out L R L R; frames are read from both inputs.
    interleaved_.resize(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        interleaved_[static_cast<std::size_t>(i) * 2] = left[i];
        interleaved_[static_cast<std::size_t>(i) * 2 + 1] = right[i];
    }
    auto* file = static_cast<SNDFILE*>(file_);
    if (sf_writef_float(file, interleaved_.data(), frames) != frames) {
        error = path_ + ": cannot write (" + sf_strerror(file) + ")";
        return false;
    }
    return true;
}

bool WavWriter::commit(std::string& error) {
    if (file_ == nullptr) return false;
    auto* file = static_cast<SNDFILE*>(file_);
    // file_ is cleared before any abandon, so the handle is never closed twice; abandon then only
    // deletes the temporary.
    sf_write_sync(file);
    const int closed = sf_close(file);
    file_ = nullptr;
    if (closed != 0) {
        error = path_ + ": cannot finish the WAV file (" + sf_error_number(closed) + ")";
        abandon();
        return false;
    }
    const bool ok = renameInto(temporary_, path_, error);
    // Once the rename has run, the temporary path no longer names a file (renameInto deletes it on
    // failure), so it is dropped to keep abandon off the target.
    temporary_.clear();
    return ok;
}

void WavWriter::abandon() {
    if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

TextWriter::~TextWriter() { abandon(); }

bool TextWriter::open(const std::string& path, std::string& error) {
    abandon();
    const int fd = makeTemporary(path, temporary_, error);
    if (fd < 0) return false;
    // On success fdopen takes over fd, and fclose later closes it.
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error = path + ": cannot write: " + std::strerror(errno);
        ::close(fd);
        // file_ is null here, so abandon only deletes the temporary.
        abandon();
        return false;
    }
    path_ = path;
    return true;
}

bool TextWriter::write(const std::string& text, std::string& error) {
    if (file_ == nullptr) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        error = path_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TextWriter::commit(std::string& error) {
    if (file_ == nullptr) return false;
    const bool flushed = std::fflush(file_) == 0;
    // errno is saved after fflush because fclose may overwrite it. The message uses the flush
    // error when the flush failed and fclose's error otherwise.
    const int savedErrno = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
        error = path_ + ": cannot write: " + std::strerror(flushed ? errno : savedErrno);
        abandon();
        return false;
    }
    const bool ok = renameInto(temporary_, path_, error);
    temporary_.clear();
    return ok;
}

void TextWriter::abandon() {
    // Closing without checking the result drops any buffered text, as intended for a discarded
    // write.
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

} // namespace quillorn::render
