#include "Trash.h"

#include "CheckedFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quillorn::plugin {
namespace {

// A path as a URL path: bytes outside the unreserved set are written %XX, as
// file managers expect of the Path key.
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

// A trash folder under $topdir, made when missing: usable only as a real folder
// (not a link, which could lead anywhere) that belongs to this user.
bool ownFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool existsOrIsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Which mount a path lies on. The mount id also tells apart two bind mounts of
// one file system, between which a rename fails just the same.
struct Mount {
    dev_t device = 0;
    uint64_t id = 0;
    bool operator==(const Mount&) const = default;
};

std::optional<Mount> mountOf(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    Mount m;
    m.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    m.id = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
    return m;
}

// The mount of the nearest existing folder at or above `path`.
std::optional<Mount> mountOfNearest(std::string path) {
    for (;;) {
        if (const auto m = mountOf(path))
            return m;
        if (path == "/")
            return std::nullopt;
        path = parentOf(path);
    }
}

// The top folder of the mount that holds `folder` (a resolved path).
std::string topdirOf(std::string folder, const Mount& mount) {
    while (folder != "/") {
        const auto parent = parentOf(folder);
        if (mountOf(parent) != std::optional<Mount>(mount))
            break;
        folder = parent;
    }
    return folder;
}

// The trash folder under $topdir for this user, made when missing, or nothing.
std::optional<std::string> topdirTrash(const std::string& topdir) {
    const std::string base = topdir == "/" ? std::string() : topdir;
    const std::string uid = std::to_string(::getuid());
    // $topdir/.Trash is made by an administrator for all users: only a real
    // folder with the sticky bit (so users cannot remove each other's folders).
    struct stat shared {};
    const std::string sharedPath = base + "/.Trash";
    if (::lstat(sharedPath.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
        ownFolder(sharedPath + "/" + uid))
        return sharedPath + "/" + uid;
    const std::string own = base + "/.Trash-" + uid;
    if (ownFolder(own))
        return own;
    return std::nullopt;
}

// Moves `source` into trash/files under a free name, recording `recordedPath` in
// its .trashinfo. `renameError` gets the rename's errno when that failed.
bool moveInto(const juce::File& trash, const juce::File& file, const std::string& source,
              const std::string& recordedPath, int& renameError) {
    renameError = 0;
    const auto files = trash.getChildFile("files");
    const auto info = trash.getChildFile("info");
    if (!makeFolder(trash) || !makeFolder(files) || !makeFolder(info))
        return false;

    const auto stem = file.getFileNameWithoutExtension();
    const auto extension = file.getFileExtension();
    const std::string record = "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" +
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
        const bool written = checkedfile::writeAll(fd, record.data(), record.size()) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || existsOrIsLink(target)) {
            ::unlink(infoPath.c_str());
            if (!written)
                return false;
            continue;
        }
        if (::rename(source.c_str(), target.c_str()) != 0) {
            renameError = errno;
            ::unlink(infoPath.c_str());
            return false;
        }
        return true;
    }
    return false;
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

    // The file's own folder, links resolved: a link goes itself, so its folder
    // decides, not its target's.
    const auto folder = realPath(parentOf(source));
    const auto mount = folder ? mountOf(*folder) : std::nullopt;
    if (!mount)
        return false;

    const auto home = homeTrash();
    int renameError = 0;
    if (mountOfNearest(home.getFullPathName().toStdString()) == mount) {
        if (moveInto(home, file, source, source, renameError))
            return true;
        if (renameError != EXDEV)
            return false;
        // Same device, yet another mount: its own trash, below.
    }

    const std::string topdir = topdirOf(*folder, *mount);
    const auto trash = topdirTrash(topdir);
    if (!trash)
        return false;
    // Below $topdir the record holds the path relative to it, so the disk's trash
    // still works when the disk is mounted elsewhere.
    const std::string resolved = (*folder == "/" ? std::string() : *folder) + "/" + file.getFileName().toStdString();
    const std::string relative = topdir == "/" ? resolved.substr(1) : resolved.substr(topdir.size() + 1);
    return moveInto(juce::File(juce::String::fromUTF8(trash->c_str())), file, source, relative, renameError);
}

} // namespace quillorn::plugin
