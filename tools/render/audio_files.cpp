#include "audio_files.h"

#include <sndfile.h>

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
    if (target.filename().empty()) {
        error = path + ": not a file name";
        return -1;
    }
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
    fs::rename(temporary, path, ec);
    if (ec) {
        error = path + ": cannot write: " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

bool readAudio(const std::string& path, DecodedAudio& out, std::string& error) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = path + ": no such file";
        return false;
    }
    if (fs::is_directory(path, ec)) {
        error = path + ": is a folder, not an audio file";
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = path + ": not an audio file this tool can read (" + sf_strerror(nullptr) + ")";
        return false;
    }
    bool ok = true;
    if (info.channels < 1 || info.channels > 2) {
        error = path + ": has " + std::to_string(info.channels) + " channels; one or two are supported";
        ok = false;
    } else if (info.samplerate <= 0) {
        error = path + ": has no sample rate";
        ok = false;
    } else if (info.frames <= 0 || info.frames > (sf_count_t{1} << 31)) {
        error = path + (info.frames <= 0 ? ": holds no audio" : ": is too long (more than 2^31 frames)");
        ok = false;
    }
    std::vector<float> interleaved;
    sf_count_t read = 0;
    if (ok) {
        interleaved.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
        read = sf_readf_float(file, interleaved.data(), info.frames);
        if (read <= 0) {
            error = path + ": cannot decode the audio (" + sf_strerror(file) + ")";
            ok = false;
        }
    }
    sf_close(file);
    if (!ok) return false;

    const auto frames = static_cast<std::size_t>(read);
    out.sampleRate = info.samplerate;
    out.left.assign(frames, 0.0f);
    out.right.clear();
    if (info.channels == 2) out.right.assign(frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        out.left[i] = interleaved[i * info.channels];
        if (info.channels == 2) out.right[i] = interleaved[i * 2 + 1];
    }
    return true;
}

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::string& path, int sampleRate, std::string& error) {
    abandon();
    const int fd = makeTemporary(path, temporary_, error);
    if (fd < 0) return false;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    // RF64 that stays plain WAV below 4 GB.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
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
    sf_write_sync(file);
    const int closed = sf_close(file);
    file_ = nullptr;
    if (closed != 0) {
        error = path_ + ": cannot finish the WAV file (" + sf_error_number(closed) + ")";
        abandon();
        return false;
    }
    const bool ok = renameInto(temporary_, path_, error);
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
    file_ = ::fdopen(fd, "w");
    if (file_ == nullptr) {
        error = path + ": cannot write: " + std::strerror(errno);
        ::close(fd);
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
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

} // namespace quillorn::render
