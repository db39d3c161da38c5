// A stand-in for the program that the upgrade helper replaces and starts.
// Without arguments it records that it ran: "<own path>.ran" holds the size of its own file, so a
// test can tell which build started. "hold SECONDS" keeps it running from its file for a while;
// it first writes "<own path>.holding" (with its process id) so a test knows the file is now busy.
// "lock FILE SECONDS" (Windows) holds FILE open for writing without sharing, so nobody else can read
// it meanwhile; "scan FILE SECONDS" holds it open for reading as a virus scanner does (others may
// read it, nobody may change, delete or replace it).
// The environment (passed on by the helper to what it starts) can change that:
// STAND_IN_MARKS=FOLDER writes the marks into FOLDER (an install folder may be read-only), and
// STAND_IN_BUILD="SIZE ACTION" makes the build of that size, after its mark, "exit CODE" at once,
// "abort" at once, or "run SECONDS" before it ends normally: a new build that cannot run, or one
// that keeps running.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static fs::path ownPath()
{
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size())));
    return fs::path(buffer);
#else
    return fs::read_symlink("/proc/self/exe");
#endif
}

static void mark(const fs::path &self, const char *suffix, const std::string &text)
{
    const char *folder = std::getenv("STAND_IN_MARKS");
    fs::path file = folder && *folder ? fs::path(folder) / self.filename() : self;
    file += suffix;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

int main(int argc, char **argv)
{
    const fs::path self = ownPath();
    if (argc == 3 && std::string(argv[1]) == "hold") {
#ifdef _WIN32
        mark(self, ".holding", std::to_string(GetCurrentProcessId()));
#else
        mark(self, ".holding", std::to_string(getpid()));
#endif
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
#ifdef _WIN32
    if (argc == 4 && (std::strcmp(argv[1], "lock") == 0 || std::strcmp(argv[1], "scan") == 0)) {
        const bool scan = std::strcmp(argv[1], "scan") == 0;
        HANDLE file = CreateFileA(argv[2], scan ? GENERIC_READ : GENERIC_WRITE, scan ? FILE_SHARE_READ : 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        mark(self, ".holding", "locking");
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
        CloseHandle(file);
        return 0;
    }
#endif
    const auto size = fs::file_size(self);
    mark(self, ".ran", std::to_string(size));
    const char *rule = std::getenv("STAND_IN_BUILD");
    std::istringstream words(rule ? rule : "");
    unsigned long long ruleSize = 0;
    std::string action;
    int value = 0;
    if (words >> ruleSize >> action && ruleSize == size) {
        if (action == "abort")
            std::abort();
        words >> value;
        if (action == "exit")
            return value;
        if (action == "run")
            std::this_thread::sleep_for(std::chrono::seconds(value));
    }
    return 0;
}
