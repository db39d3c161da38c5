// A shared library that the test program below is linked with and that is never found beside it.
#ifdef _WIN32
#define TK_EXPORT __declspec(dllexport)
#else
#define TK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TK_EXPORT int upgradeLibraryAnswer() { return 42; }
