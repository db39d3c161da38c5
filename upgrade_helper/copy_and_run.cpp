// copy_and_run SOURCE DEST [PID]: finishes an upgrade. Puts the downloaded build SOURCE in place of
// the program file DEST once its process (PID, when given) has ended, and starts it.
// Plain C++ without Qt, one file, so that the same source builds for Linux and (cross) for Windows.
//
// Exit codes: 0 OK, 1 source missing, 2 dest could not be replaced (the old program still runs
// after minutes of waiting, or its file stays locked or write-protected after it ended), 3 copy
// failed, 4 start failed. There is always a program at DEST: the
// new build is written completely beside the old one (DEST.new) and moved over it in one step, and
// the old one is kept (DEST.old) until the new one has come up (it still runs a few seconds after
// its start, or it ended without an error). Every failure ends with the old program running again:
// once it has ended, it is put back where the new one took its place, and started.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

using Clock = std::chrono::steady_clock;

// How long the helper waits for the old program to end. Closing may first finish work the user
// started (an ERP update, a save), so minutes, not seconds; a test build may choose less.
#ifndef COPY_AND_RUN_WAIT_SECONDS
#define COPY_AND_RUN_WAIT_SECONDS 300
#endif
constexpr auto kOldProgramWait = std::chrono::seconds(COPY_AND_RUN_WAIT_SECONDS);
// Attempts to replace the old program's file once nothing runs it any more.
constexpr int kReplaceAttempts = 100;
constexpr auto kPause = std::chrono::milliseconds(100);
// A new build that cannot run (a missing shared library, a crash at start) ends at once; one that
// still runs after this long, or ended without an error, has come up.
constexpr auto kStartWatch = std::chrono::seconds(5);

// ---- The build's signature trailer (written by the main program's signer) ---------------------
//
//   program bytes | manifest (M bytes, "name=value" lines) | signature (64) | M (4, LE) | "TKBUILD2"
//
// The helper cannot check the signature (the main program did, before it started the helper); it
// checks that the source it is about to copy is still the complete file the manifest describes.
constexpr size_t kFooterSize = 64 + 4 + 8;
constexpr size_t kMaxManifestSize = 4096;

bool isCompleteSignedBuild(const std::vector<char> &bytes)
{
    const size_t size = bytes.size();
    if (size < kFooterSize || std::memcmp(bytes.data() + size - 8, "TKBUILD2", 8) != 0)
        return false;
    const auto *sizeField = reinterpret_cast<const unsigned char *>(bytes.data() + size - 12);
    const size_t manifestSize =
        size_t(sizeField[0]) | size_t(sizeField[1]) << 8 | size_t(sizeField[2]) << 16 | size_t(sizeField[3]) << 24;
    if (manifestSize == 0 || manifestSize > kMaxManifestSize || size < manifestSize + kFooterSize)
        return false;
    const size_t programLength = size - manifestSize - kFooterSize;
    const std::string manifest(bytes.data() + programLength, manifestSize);
    const std::string key = "\nlength=";
    const size_t at = ("\n" + manifest).find(key);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + key.size() - 1;
    const size_t end = manifest.find('\n', begin);
    const std::string digits = manifest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoull(digits) == programLength;
}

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

// ---- Platform: own path, file tests, reading and writing, replacing, starting -----------------

// How a started program fared during its first seconds.
struct StartResult
{
    bool started = false;     // the system started it
    bool endedAtOnce = false; // it ended within the watch, with an error
    std::string how;          // "with exit code 127", "by signal 6"
};

#ifdef _WIN32

fs::path ownPath()
{
    std::wstring buffer(32768, L'\0');
    const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    buffer.resize(size);
    return fs::path(buffer);
}

int lastError() { return int(GetLastError()); }

bool fileExists(const fs::path &path)
{
    if (path.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Others may read the file meanwhile, but nobody may write it. On failure, error says why.
std::optional<Bytes> readFile(const fs::path &path, int &error)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError();
        return std::nullopt;
    }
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
    if (!ok)
        error = lastError();
    CloseHandle(file);
    return ok ? std::optional<Bytes>(std::move(bytes)) : std::nullopt;
}

// Answers 0, or the system's error code.
int writeNewFile(const fs::path &path, const Bytes &bytes, const fs::path & /*modeFrom*/)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastError();
    int error = 0;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        DWORD chunk = 0;
        const DWORD want = DWORD(std::min<size_t>(bytes.size() - done, 1u << 24));
        if (WriteFile(file, bytes.data() + done, want, &chunk, nullptr) == 0 || chunk != want)
            error = lastError() != 0 ? lastError() : int(ERROR_DISK_FULL);
        done += chunk;
    }
    if (FlushFileBuffers(file) == 0 && error == 0)
        error = lastError();
    if (CloseHandle(file) == 0 && error == 0)
        error = lastError();
    if (error != 0)
        DeleteFileW(path.c_str());
    return error;
}

bool isDirectory(const fs::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The helper removes only files it made itself; a copy of a read-only program is read-only too.
bool removeFile(const fs::path &path)
{
    if (DeleteFileW(path.c_str()) != 0)
        return true;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY)) != 0 &&
           DeleteFileW(path.c_str()) != 0;
}

// A file with the read-only attribute, which Windows refuses to replace: the owner protected it.
bool isReadOnly(const fs::path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Replaces an existing file in one step.
bool renameInto(const fs::path &from, const fs::path &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// A copy of the old program beside it, to put back if the new one cannot be started. A running
// program can be read, so this works before the old program has ended.
bool copyAside(const fs::path &from, const fs::path &to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

// Windows keeps the image of a running program from being opened for writing (a sharing
// violation), which is how we learn that the old program is still running.
bool isRunningProgram(const fs::path &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The old program's process, by its id: the process object itself tells when it has ended
// (OpenProcess for SYNCHRONIZE, WaitForSingleObject), whatever holds its file. An id that names no
// process, or a process of another program (the id reused after the old one ended), is an ended one.
// False when it still runs at the deadline.
bool waitForProcess(unsigned long pid, const fs::path &program, Clock::time_point deadline)
{
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return true;
    std::wstring image(32768, L'\0');
    DWORD size = DWORD(image.size());
    if (QueryFullProcessImageNameW(process, 0, image.data(), &size)) {
        image.resize(size);
        if (_wcsicmp(fs::path(image).filename().c_str(), program.filename().c_str()) != 0) {
            CloseHandle(process);
            return true;
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const DWORD wait = left.count() > 0 ? DWORD(left.count()) : 0;
    const bool ended = WaitForSingleObject(process, wait) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// "Open with the shell". With a watch, the started program is followed that long, to learn whether
// it ended at once. The helper's error mode (no box for a missing DLL) passes to the program, so
// that a build missing a library ends instead of waiting behind a box nobody expects.
StartResult startWithShell(const fs::path &path, std::chrono::milliseconds watch)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    StartResult result;
    result.started = ShellExecuteExW(&info) != 0 && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
    if (!info.hProcess)
        return result; // nothing to follow (the shell handed the file to a running program)
    if (result.started && WaitForSingleObject(info.hProcess, DWORD(watch.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(info.hProcess, &code) && code != 0) {
            result.endedAtOnce = true;
            char text[64];
            std::snprintf(text, sizeof text, code > 0xFFFF ? "with exit code 0x%08lX" : "with exit code %lu",
                          static_cast<unsigned long>(code));
            result.how = text;
        }
    }
    CloseHandle(info.hProcess);
    return result;
}

#else // Linux

fs::path ownPath()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
}

int lastError() { return errno; }

bool fileExists(const fs::path &path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::optional<Bytes> readFile(const fs::path &path, int &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    Bytes bytes;
    char buffer[1 << 16];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
    }
    if (got < 0)
        error = errno;
    close(fd);
    return got < 0 ? std::nullopt : std::optional<Bytes>(std::move(bytes));
}

// The new program must stay executable: it takes the old program's mode bits (or the source's),
// with execute allowed wherever read is. Answers 0, or the system's error code.
int writeNewFile(const fs::path &path, const Bytes &bytes, const fs::path &modeFrom)
{
    mode_t mode = 0755;
    struct stat info
    {
    };
    if (stat(modeFrom.c_str(), &info) == 0)
        mode = (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2);
    // A fresh file of our own, never one that somebody left under that name (or a link).
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return errno;
    int error = 0;
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put > 0)
            done += size_t(put);
        else if (put == 0)
            error = ENOSPC;
        else if (errno != EINTR)
            error = errno;
    }
    if (fchmod(fd, mode) != 0 && error == 0)
        error = errno;
    if (fsync(fd) != 0 && error == 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlink(path.c_str());
    return error;
}

bool isDirectory(const fs::path &path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool removeFile(const fs::path &path) { return unlink(path.c_str()) == 0; }

// Unix replaces a file by renaming over it in its folder, whatever the file's own mode.
bool isReadOnly(const fs::path &) { return false; }

bool renameInto(const fs::path &from, const fs::path &to) { return rename(from.c_str(), to.c_str()) == 0; }

// Linux lets anyone unlink a running program, so the helper decides itself: the old program is
// busy while some process runs from that very file (same device and inode as /proc/<pid>/exe).
// Only our own user's processes are visible unless we are root; the old program runs as our user.
bool isRunningProgram(const fs::path &path)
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

// The old program's process, by its id: it runs while /proc/PID is a process running from the
// program file (same device and inode). An id that names no process, a process of another program
// (the id reused) or one that has ended and waits for its parent (a zombie has no image) has ended.
// False when it still runs at the deadline.
bool waitForProcess(unsigned long pid, const fs::path &program, Clock::time_point deadline)
{
    struct stat target
    {
    };
    const bool known = stat(program.c_str(), &target) == 0;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (;;) {
        struct stat image
        {
        };
        if (stat(exe.c_str(), &image) != 0 ||
            (known && (image.st_dev != target.st_dev || image.st_ino != target.st_ino)))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A second name for the old program (its bytes where links are not possible), to put back if the
// new one cannot be started.
bool copyAside(const fs::path &from, const fs::path &to)
{
    unlink(to.c_str());
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    int error = 0;
    const std::optional<Bytes> bytes = readFile(from, error);
    return bytes && writeNewFile(to, *bytes, from) == 0;
}

// "Open with the shell": a detached process in a session of its own, without our standard streams
// (a test or console reading our output must not wait for the new program). With a watch, the
// started program is followed that long, to learn whether it ended at once.
StartResult startWithShell(const fs::path &path, std::chrono::milliseconds watch)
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
    StartResult result;
    result.started = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (!result.started)
        return result;
    // A program still running when the helper ends is left to the system, which reaps it.
    const auto until = Clock::now() + watch;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        result.endedAtOnce = true;
        result.how = "with exit code " + std::to_string(WEXITSTATUS(status));
    } else if (ended == pid && WIFSIGNALED(status)) {
        result.endedAtOnce = true;
        result.how = "by signal " + std::to_string(WTERMSIG(status));
    }
    return result;
}

#endif

fs::path besideName(const fs::path &dest, const char *suffix)
{
    fs::path result = dest;
    result += suffix;
    return result;
}

std::string withError(const char *text, int error)
{
    return std::string(text) + " (error " + std::to_string(error) + ").";
}

// Waits while the old program runs: its process when the caller named it, else any program that
// runs from path (an older caller gives no process). False when it still runs at the deadline.
bool waitForEnd(const fs::path &path, unsigned long pid, Clock::time_point deadline)
{
    if (pid != 0)
        return waitForProcess(pid, path, deadline);
    while (isRunningProgram(path)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPause);
    }
    return true;
}

// The way back after a failure: once the old program has ended (it closes while the helper works),
// the kept copy replaces whatever the new build left at dest, and the old program is started.
// `swapped`: the new build took dest's place, the old one waits in backup.
void goBack(const fs::path &dest, const fs::path &backup, bool swapped, unsigned long pid, Clock::time_point deadline,
            Log &log)
{
    if (dest.empty() || isDirectory(dest) || (!swapped && !fileExists(dest)) || (swapped && !fileExists(backup)))
        return; // there is no old program to go back to
    if (!waitForEnd(dest, pid, deadline)) {
        log.line("The old program is still running.");
        return;
    }
    if (swapped) {
        // Windows may hold the image of a program that has just ended for a moment.
        bool back = false;
        for (int attempt = 0; attempt < kReplaceAttempts && !(back = renameInto(backup, dest)); ++attempt)
            std::this_thread::sleep_for(kPause);
        if (!back) {
            log.line("The old program could not be put back; it is kept as " + displayPath(backup) + ".");
            return;
        }
        log.line("The old program has been put back.");
    }
    if (startWithShell(dest, std::chrono::milliseconds(0)).started)
        log.line("The old program has been started.");
    else
        log.line("The old program could not be started.");
}

int run(const fs::path &source, const fs::path &dest, unsigned long pid, Log &log)
{
    log.line("Param 1: " + displayPath(source));
    log.line("Param 2: " + displayPath(dest));
    if (pid != 0)
        log.line("Param 3: " + std::to_string(pid));
    const auto deadline = Clock::now() + kOldProgramWait;
    const fs::path fresh = besideName(dest, ".new");
    const fs::path backup = besideName(dest, ".old");

    if (!fileExists(source)) {
        goBack(dest, backup, false, pid, deadline, log);
        log.line("The specified source file is not found.");
        return 1;
    }

    const bool hadOld = fileExists(dest);
    if (hadOld)
        log.line("The dest file exists, try to delete it.");

    // The new program is written completely beside the old one, which stays in place meanwhile.
    log.line("Coping source file to dest.");
    const auto copyFailed = [&](const std::string &why) {
        if (!why.empty())
            log.line(why);
        if (!dest.empty()) {
            removeFile(fresh);
            removeFile(backup);
        }
        goBack(dest, backup, false, pid, deadline, log);
        log.line("Failed to copy source file to the dest.");
        return 3;
    };
    if (dest.empty() || isDirectory(dest))
        return copyFailed({});
    // Read once: the bytes checked are the bytes written.
    int error = 0;
    const std::optional<Bytes> bytes = readFile(source, error);
    if (!bytes)
        return copyFailed(withError("The source file could not be read", error));
    if (!isCompleteSignedBuild(*bytes))
        return copyFailed("The source file is not a complete signed build.");
    if ((error = writeNewFile(fresh, *bytes, hadOld ? dest : source)) != 0)
        return copyFailed(withError("The new program could not be written beside the dest", error));
    if (hadOld && !copyAside(dest, backup))
        return copyFailed("The old program could not be kept for going back.");

    // With the old program's process known, it is waited for (a bounded wait); then its file is
    // replaced, retried for a while, since a virus scanner or an indexer may hold a file that has
    // just been closed. Without it (an older caller), waiting is trying to replace the file for as
    // long as a program runs from it, and a file that nothing runs gets the same attempts.
    const auto giveUp = [&](const std::string &why) {
        if (!why.empty())
            log.line(why);
        removeFile(fresh);
        removeFile(backup);
        goBack(dest, backup, false, pid, deadline, log);
        log.line("Failed to delete existing dest file.");
        return 2;
    };
    if (pid != 0 && !waitForProcess(pid, dest, deadline)) {
        removeFile(fresh);
        removeFile(backup);
        log.line("The old program is still running.");
        log.line("Failed to delete existing dest file.");
        return 2;
    }
    if (hadOld && isReadOnly(dest))
        return giveUp("The dest file is read-only.");
    for (int failures = 0;;) {
        const bool running = pid == 0 && isRunningProgram(dest);
        if (!running && renameInto(fresh, dest))
            break;
        if (running && Clock::now() >= deadline)
            return giveUp({});
        if (!running && ++failures == kReplaceAttempts)
            return giveUp(withError("The dest file could not be replaced", lastError()));
        std::this_thread::sleep_for(kPause);
    }
    log.line("The dest file has been deleted.");

    log.line("Starting the dest.");
    const StartResult started = startWithShell(dest, kStartWatch);
    if (!started.started || started.endedAtOnce) {
        if (started.endedAtOnce)
            log.line("The new program ended at once " + started.how + ".");
        if (hadOld)
            goBack(dest, backup, true, pid, deadline, log);
        log.line("Failed to start the dest.");
        return 4;
    }
    removeFile(backup);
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
    // The old program's process id, from a caller that knows it; anything but digits is ignored.
    unsigned long pid = 0;
    if (argc > 3) {
        const fs::path::string_type text = argv[3];
        const bool digits = !text.empty() && text.size() <= 9 &&
                            std::all_of(text.begin(), text.end(), [](auto c) { return c >= '0' && c <= '9'; });
        if (digits)
            pid = std::stoul(fs::path(text).string());
    }
#ifdef _WIN32
    // No box for a missing DLL or an unreadable drive, here or in the programs started (they
    // inherit it): a build that cannot load ends, and the helper goes back to the old one.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS);
#endif
    int code = 0;
    {
        Log log(logPath);
        code = run(source, dest, pid, log);
    }
    return code;
}
