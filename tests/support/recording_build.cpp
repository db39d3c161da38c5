// A stand-in for a newer build of the program, for the upgrade tests: a real program of this
// system that, when started, records that it ran in "<its own file>.ran" and ends with code 0.
// The upgrade helper starts it without arguments, so the place of the record follows from where it
// was installed. "hold SECONDS" makes it the old program instead, which runs that long (and records
// nothing). Plain C++ without Qt: it starts at once and leaves nothing for leak checkers.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path ownPath()
{
#ifdef _WIN32
    // Wide characters: the install folder may have a Chinese name.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return fs::path(path);
        }
        path.resize(path.size() * 2);
    }
#else
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "hold") {
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
        return 0;
    }
    fs::path marker = ownPath();
    if (marker.empty())
        return 2;
    marker += ".ran";
    std::ofstream out(marker, std::ios::out | std::ios::trunc | std::ios::binary);
    out << "ran\n";
    out.close();
    // A record that could not be written is a start that failed, which the helper reports.
    return out ? 0 : 3;
}
