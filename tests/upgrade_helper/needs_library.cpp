// A new build that cannot start: it needs a shared library that is not where the system looks, so
// the loader ends it at once (Linux: exit code 127; Windows: STATUS_DLL_NOT_FOUND).
#ifdef _WIN32
#define TK_IMPORT __declspec(dllimport)
#else
#define TK_IMPORT
#endif

extern "C" TK_IMPORT int upgradeLibraryAnswer();

int main() { return upgradeLibraryAnswer() == 42 ? 0 : 1; }
