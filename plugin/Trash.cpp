#include "Trash.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillorn::plugin {
namespace {

// The absolute path as a URL path: bytes outside the unreserved set are written
// %XX, as file managers expect of the Path key.
std::string percentEncoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The trash holds what the user threw away: its folders are the user's alone.
bool makeFolder(const juce::File& folder) {
    if (folder.isDirectory())
        return true;
    if (!folder.getParentDirectory().createDirectory())
        return false;
    return ::mkdir(folder.getFullPathName().toRawUTF8(), 0700) == 0 || folder.isDirectory();
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool existsOrIsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

juce::File homeTrash() {
    // XDG_DATA_HOME counts only when it is an absolute path.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const auto base = (dataHome != nullptr && dataHome[0] == '/')
                          ? juce::File(juce::String::fromUTF8(dataHome))
                          : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("Trash");
}

bool moveToTrash(const juce::File& file) {
    const std::string source = file.getFullPathName().toStdString();
    if (source.empty() || !existsOrIsLink(source))
        return false;

    const auto trash = homeTrash();
    const auto files = trash.getChildFile("files");
    const auto info = trash.getChildFile("info");
    if (!makeFolder(trash) || !makeFolder(files) || !makeFolder(info))
        return false;

    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    const std::string record = "[Trash Info]\nPath=" + percentEncoded(source) + "\nDeletionDate=" +
                               juce::Time::getCurrentTime().formatted("%Y-%m-%dT%H:%M:%S").toStdString() + "\n";

    for (int n = 1; n < 10000; ++n) {
        const auto name = n == 1 ? file.getFileName() : stem + "." + juce::String(n) + extension;
        const auto infoPath = info.getChildFile(name + ".trashinfo").getFullPathName().toStdString();
        const auto target = files.getChildFile(name).getFullPathName().toStdString();

        // The .trashinfo, made exclusively, reserves the name.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const bool written = writeAll(fd, record);
        ::close(fd);
        if (!written || existsOrIsLink(target)) {
            ::unlink(infoPath.c_str());
            if (!written)
                return false;
            continue;
        }
        if (::rename(source.c_str(), target.c_str()) != 0) {
            ::unlink(infoPath.c_str());
            return false;
        }
        return true;
    }
    return false;
}

} // namespace quillorn::plugin
