// A stand-in for the program that the upgrade helper replaces and starts.
// Without arguments it records that it ran: "<own path>.ran" holds the size of its own file, so a
// test can tell which build started. "hold SECONDS" keeps it running from its file for a while;
// it first writes "<own path>.holding" so a test knows the file is now busy. "lock FILE SECONDS"
// (Windows) holds FILE open for writing without sharing, so nobody else can read it meanwhile.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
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
    fs::path file = self;
    file += suffix;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

int main(int argc, char **argv)
{
    const fs::path self = ownPath();
    if (argc == 3 && std::string(argv[1]) == "hold") {
        mark(self, ".holding", "holding");
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
#ifdef _WIN32
    if (argc == 4 && std::string(argv[1]) == "lock") {
        HANDLE file = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        mark(self, ".holding", "locking");
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
        CloseHandle(file);
        return 0;
    }
#endif
    mark(self, ".ran", std::to_string(fs::file_size(self)));
    return 0;
}
