// Fuzzes a list line inside a scratch folder: its resolution agrees with the kernel's reading of the
// same path taken by name, and the run on a line naming something inside the scratch folder changes
// nothing outside it. Lines starting with "/" are taken under the scratch folder's full path, and the
// scratch folder is the home folder that "~" names.
#include "core/base/TextUtils.h"
#include "core/deletion/DeletionEngine.h"
#include "core/deletion/internal/ListedPath.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void require(bool holds, const char* what, const std::string& line)
{
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\nline: %s\n", what,
                     QByteArray::fromStdString(line).toPercentEncoding("/").constData());
        std::abort();
    }
}

struct Place
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Place&) const = default;
};

Place placeOf(int fd)
{
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

// Folders, files, links that stay inside, links that lead out of it, and a loop.
void buildScratch(const fs::path& scratch, const fs::path& outside)
{
    fs::create_directories(scratch / "tree/sub/deep");
    fs::create_directories(scratch / "empty");
    for (const char* file : {"top", "tree/file", "tree/sub/file", "tree/sub/deep/x", "tree/sub/deep/.hidden"})
        std::fclose(std::fopen((scratch / file).c_str(), "w"));
    fs::create_symlink("sub", scratch / "tree/toSub");
    fs::create_symlink("loop", scratch / "tree/loop");
    fs::create_symlink("nowhere", scratch / "tree/dangling");
    fs::create_symlink("../../outside", scratch / "tree/out");
    fs::create_symlink("../..", scratch / "tree/sub/up");
    fs::create_symlink(outside, scratch / "tree/sub/deep/absOut");
    fs::create_symlink(outside / "canary", scratch / "outFile");
}

// Names, kinds, modes, sizes and link targets of everything under a folder, links not followed.
std::string snapshot(const fs::path& folder)
{
    std::string text;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::file_status status = it->symlink_status();
        text += it->path().lexically_relative(folder).string() + ' ' + std::to_string(int(status.type())) +
                ' ' + std::to_string(int(status.permissions()));
        if (status.type() == fs::file_type::symlink)
            text += " -> " + fs::read_symlink(it->path()).string();
        else if (status.type() == fs::file_type::regular)
            text += ' ' + std::to_string(fs::file_size(it->path()));
        text += '\n';
    }
    return text;
}

struct Scene
{
    fs::path base;
    fs::path scratch;
    fs::path outside;
    int scratchFd = -1;
    Place scratchPlace;
    Place rootPlace;
    std::string outsideBefore;
    std::string scratchBefore;
};

Scene* scene = nullptr;

void removeScene()
{
    std::error_code ignored;
    fs::remove_all(scene->base, ignored);
}

// True when the folder is the scratch folder or lies below it, climbing by ".." as the kernel does.
bool insideScratch(int folderFd)
{
    int fd = ::dup(folderFd);
    bool inside = false;
    for (int depth = 0; fd >= 0 && depth < 256; ++depth) {
        const Place place = placeOf(fd);
        if (place == scene->scratchPlace) {
            inside = true;
            break;
        }
        if (place == scene->rootPlace)
            break;
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = up;
    }
    if (fd >= 0)
        ::close(fd);
    return inside;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scene = new Scene;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dq-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    scene->base = pattern;
    std::atexit(removeScene);
    scene->outside = scene->base / "outside";
    scene->scratch = scene->base / "scratch";
    fs::create_directories(scene->outside / "sub");
    std::fclose(std::fopen((scene->outside / "canary").c_str(), "w"));
    std::fclose(std::fopen((scene->outside / "sub/canary").c_str(), "w"));
    buildScratch(scene->scratch, scene->outside);
    scene->outsideBefore = snapshot(scene->outside);
    scene->scratchBefore = snapshot(scene->scratch);
    scene->scratchFd = ::open(scene->scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int rootFd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    scene->scratchPlace = placeOf(scene->scratchFd);
    scene->rootPlace = placeOf(rootFd);
    ::close(rootFd);
    if (::chdir(scene->scratch.c_str()) != 0 || ::setenv("HOME", scene->scratch.c_str(), 1) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    if (!line.empty() && line.front() == '/')
        line = scene->scratch.string() + line;
    const std::string path(trimmedOfControl(std::string_view(line)));
    if (path.empty())
        return 0;

    ListedPath listed = resolveListed(path);
    if (path.find('\0') != std::string::npos) {
        require(listed.kind == ListedPath::Kind::Invalid, "a line holding a NUL is not a path", path);
        return 0;
    }
    const std::string named =
        path == "~" || path.starts_with("~/") ? scene->scratch.string() + path.substr(1) : path;

    // A last component "." or ".." names the folder the line is read from or the one above it.
    QByteArrayList rawParts = QByteArray::fromStdString(named).split('/');
    rawParts.removeAll(QByteArray());
    const QByteArray lastRaw = rawParts.isEmpty() ? QByteArray() : rawParts.last();
    if (lastRaw == "." || lastRaw == "..") {
        require(listed.kind == ListedPath::Kind::Refused, "a line ending in \".\" or \"..\" is not refused",
                path);
        return 0;
    }

    // What the line names, read by name with Qt (Latin-1 keeps each byte one character), then
    // found by the kernel from the scratch folder.
    const QString cleaned = QDir::cleanPath(QString::fromLatin1(named));
    QString relative;
    const QString scratchPrefix = QString::fromLatin1(scene->scratch.string()) + u'/';
    if (cleaned.startsWith(u'/')) {
        if (cleaned.startsWith(scratchPrefix))
            relative = cleaned.mid(scratchPrefix.size());
    } else if (cleaned != u"." && cleaned != u".." && !cleaned.startsWith(u"../")) {
        relative = cleaned;
    }
    if (relative.isEmpty()) {
        // The scratch folder itself or something above it: resolved, never run.
        return 0;
    }
    const qsizetype slash = relative.lastIndexOf(u'/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : relative.first(slash).toLatin1();
    const std::string name = relative.mid(slash + 1).toLatin1().toStdString();
    const int expected = ::openat(scene->scratchFd, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int openError = errno;

    // A trailing "/" says the line means a folder.
    const bool mustBeFolder = path.back() == '/';

    bool run = false;
    if (expected < 0) {
        if (openError != ENAMETOOLONG)
            require(listed.kind == ListedPath::Kind::Invalid || listed.kind == ListedPath::Kind::Missing,
                    "a line whose folder is not there resolves", path);
    } else {
        require(listed.kind == ListedPath::Kind::Entry, "a line whose folder is there does not resolve",
                path);
        require(placeOf(listed.parent.fd()) == placeOf(expected), "the line resolves to another folder",
                path);
        require(listed.name == name, "the line resolves to another name", path);
        require(listed.mustBeFolder == mustBeFolder, "a line ending in a folder is not taken as one", path);
        run = insideScratch(expected);
        ::close(expected);
    }
    if (!run)
        return 0;

    // One engine for every run, as the cleaner keeps one for a whole list.
    static DeletionEngine engine;
    engine.deletePath(path);
    require(snapshot(scene->outside) == scene->outsideBefore, "something outside the scratch folder changed",
            path);
    const int scratchNow = ::open(scene->scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    require(scratchNow >= 0 && placeOf(scratchNow) == scene->scratchPlace,
            "the scratch folder itself is gone", path);
    ::close(scratchNow);
    if (snapshot(scene->scratch) != scene->scratchBefore) {
        for (const fs::directory_entry& entry : fs::directory_iterator(scene->scratch))
            fs::remove_all(entry.path());
        buildScratch(scene->scratch, scene->outside);
    }
    return 0;
}
