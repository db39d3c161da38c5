// copy_and_run SOURCE DEST: finishes an upgrade. Waits until the old program file DEST is free
// (its process has ended), puts the downloaded build SOURCE in its place and starts it.
// Plain C++ without Qt, one file, so that the same source builds for Linux and (cross) for Windows.
//
// Exit codes: 0 OK, 1 source missing, 2 dest still busy after 100 attempts, 3 copy failed,
// 4 start failed. The old program file is kept until the new one is completely written beside it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

constexpr int kDeleteAttempts = 100;
constexpr auto kDeletePause = std::chrono::milliseconds(100);

// ---- Text -------------------------------------------------------------------------------------

#ifdef _WIN32
std::string toUtf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}
std::string displayPath(const fs::path &path) { return toUtf8(path.native()); }
#else
std::string displayPath(const fs::path &path) { return path.native(); }
#endif

// ---- Log: one file beside the helper, every line also on standard output ----------------------

class Log
{
public:
    explicit Log(const fs::path &file) : m_file(file, std::ios::out | std::ios::trunc | std::ios::binary) {}
    ~Log() { m_file.close(); }
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    void line(const std::string &text)
    {
#ifdef _WIN32
        static constexpr const char *eol = "\r\n";
#else
        static constexpr const char *eol = "\n";
#endif
        if (m_file.is_open()) {
            m_file << text << eol;
            m_file.flush();
        }
        std::fputs(text.c_str(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }

private:
    std::ofstream m_file;
};

// ---- Platform: own path, file tests, reading and writing, deletion, starting ------------------

#ifdef _WIN32

fs::path ownPath()
{
    std::wstring buffer(32768, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(size);
    return fs::path(buffer);
}

bool fileExists(const fs::path &path)
{
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Others may read the file meanwhile, but nobody may write it.
std::optional<Bytes> readFile(const fs::path &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    Bytes bytes;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) != 0;
    if (ok) {
        bytes.resize(size_t(size.QuadPart));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD chunk = 0;
            const DWORD want = DWORD(std::min<size_t>(bytes.size() - done, 1u << 24));
            ok = ReadFile(file, bytes.data() + done, want, &chunk, nullptr) != 0 && chunk > 0;
            done += chunk;
        }
    }
    CloseHandle(file);
    return ok ? std::optional<Bytes>(std::move(bytes)) : std::nullopt;
}

bool writeNewFile(const fs::path &path, const Bytes &bytes, const fs::path & /*modeFrom*/)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD chunk = 0;
        const DWORD want = DWORD(std::min<size_t>(bytes.size() - done, 1u << 24));
        ok = WriteFile(file, bytes.data() + done, want, &chunk, nullptr) != 0 && chunk == want;
        done += chunk;
    }
    ok = FlushFileBuffers(file) != 0 && ok;
    ok = CloseHandle(file) != 0 && ok;
    if (!ok)
        DeleteFileW(path.c_str());
    return ok;
}

bool removeFile(const fs::path &path) { return DeleteFileW(path.c_str()) != 0; }

bool renameInto(const fs::path &from, const fs::path &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Windows refuses to delete the image of a running process, which is how we learn that the
// old program has ended. Its bytes are kept in memory until the new file is in place (a second
// name on disk would be as undeletable as the first while the old program runs).
class OldProgram
{
public:
    explicit OldProgram(const fs::path &dest) : m_dest(dest), m_bytes(readFile(dest)) {}

    bool tryDelete() { return DeleteFileW(m_dest.c_str()) != 0; }

    void restore()
    {
        if (m_bytes && !fileExists(m_dest))
            writeNewFile(m_dest, *m_bytes, {});
    }

private:
    fs::path m_dest;
    std::optional<Bytes> m_bytes;
};

bool startWithShell(const fs::path &path)
{
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

#else // Linux

fs::path ownPath()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

bool fileExists(const fs::path &path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::optional<Bytes> readFile(const fs::path &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Bytes bytes;
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
    }
    close(fd);
    return got < 0 ? std::nullopt : std::optional<Bytes>(std::move(bytes));
}

// The new program must stay executable: it takes the old program's mode bits (or the source's),
// with execute allowed wherever read is.
bool writeNewFile(const fs::path &path, const Bytes &bytes, const fs::path &modeFrom)
{
    mode_t mode = 0755;
    struct stat info
    {
    };
    if (stat(modeFrom.c_str(), &info) == 0)
        mode = (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0)
            done += size_t(put);
        else
            ok = put < 0 && errno == EINTR;
    }
    ok = fchmod(fd, mode) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

bool removeFile(const fs::path &path) { return unlink(path.c_str()) == 0; }

bool renameInto(const fs::path &from, const fs::path &to) { return rename(from.c_str(), to.c_str()) == 0; }

// Linux lets anyone unlink a running program, so the helper decides itself: the old program is
// busy while some process runs from that very file (same device and inode as /proc/<pid>/exe).
// Only our own user's processes are visible unless we are root; the old program runs as our user.
bool isImageOfRunningProcess(const fs::path &path)
{
    struct stat target
    {
    };
    if (stat(path.c_str(), &target) != 0)
        return false;
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    bool busy = false;
    const std::string self = std::to_string(getpid());
    while (dirent *entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name == self)
            continue;
        struct stat image
        {
        };
        const std::string exe = "/proc/" + name + "/exe";
        if (stat(exe.c_str(), &image) == 0 && image.st_dev == target.st_dev && image.st_ino == target.st_ino) {
            busy = true;
            break;
        }
    }
    closedir(proc);
    return busy;
}

// The old file is never unlinked here: the new one is renamed over it once written completely.
class OldProgram
{
public:
    explicit OldProgram(const fs::path &dest) : m_dest(dest) {}
    bool tryDelete() { return !isImageOfRunningProcess(m_dest); }
    void restore() {}

private:
    fs::path m_dest;
};

// "Open with the shell": a detached process in a session of its own, without our standard streams
// (a test or console reading our output must not wait for the new program).
bool startWithShell(const fs::path &path)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string program = path.native();
    char *argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

#endif

fs::path besideName(const fs::path &dest, const char *suffix)
{
    fs::path result = dest;
    result += suffix;
    return result;
}

int run(const fs::path &source, const fs::path &dest, Log &log)
{
    log.line("Param 1: " + displayPath(source));
    log.line("Param 2: " + displayPath(dest));

    if (!fileExists(source)) {
        log.line("The specified source file is not found.");
        return 1;
    }

    std::optional<OldProgram> old;
    if (fileExists(dest)) {
        log.line("The dest file exists, try to delete it.");
        old.emplace(dest);
    }
    for (int failures = 0; old && fileExists(dest) && !old->tryDelete();) {
        if (++failures == kDeleteAttempts) {
            log.line("Failed to delete existing dest file.");
            return 2;
        }
        std::this_thread::sleep_for(kDeletePause);
    }
    log.line("The dest file has been deleted.");

    log.line("Coping source file to dest.");
    const std::optional<Bytes> bytes = readFile(source);
    const fs::path fresh = besideName(dest, ".new");
    const bool copied = bytes && !dest.empty() && writeNewFile(fresh, *bytes, fileExists(dest) ? dest : source) &&
                        renameInto(fresh, dest);
    if (!copied) {
        if (!dest.empty())
            removeFile(fresh);
        if (old)
            old->restore();
        log.line("Failed to copy source file to the dest.");
        return 3;
    }

    log.line("Starting the dest.");
    if (!startWithShell(dest)) {
        log.line("Failed to start the dest.");
        return 4;
    }
    log.line("OK.");
    return 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
#else
int main(int argc, char **argv)
#endif
{
    fs::path logPath = ownPath();
    logPath.replace_extension(".log");
    const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path();
    const fs::path dest = argc > 2 ? fs::path(argv[2]) : fs::path();
    int code = 0;
    {
        Log log(logPath);
        code = run(source, dest, log);
    }
    return code;
}
