#include "database/mariadb_api.h"

#include "database/mysql_lib_loader.h"

#include "base/app_error.h"

#include <QCoreApplication>
#include <QMutex>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

template <typename F> void resolveInto(F &target, const char *symbol, QString &missing)
{
    target = reinterpret_cast<F>(TMySQLLibLoader::resolve(symbol));
    if (!target && missing.isEmpty())
        missing = QLatin1String(symbol);
}

// Keeps the library that holds fn mapped until the process ends. Every TErpDB loads and unloads the
// library through its own loader, and QLibrary was seen to unmap it at such an unload while another
// loader still held it; the store's worker must not lose its functions mid-call.
void pinLibraryOf(void (*fn)())
{
    static QMutex pinned;
    static const void *lastPinned = nullptr;
    QMutexLocker lock(&pinned);
    const void *address = reinterpret_cast<const void *>(fn);
    if (address == lastPinned)
        return;
#if defined(Q_OS_WIN)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(address), &module);
#else
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD); // one more reference, never given back
#endif
    lastPinned = address;
}

} // namespace

TMariaDbApi TMariaDbApi::resolve()
{
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    // Resolved once per loaded library, which stays mapped (pinned below), and kept. The lookup goes
    // through QLibrary, a QObject: made in the store's worker or a transfer's thread, it would make
    // Qt adopt that thread, and on Windows Qt watches adopted threads from one of its own, which was
    // seen crashing at the program's end. The store resolves once on the main thread first.
    static QString resolvedFor;
    static TMariaDbApi resolved{};
    const QString path = TMySQLLibLoader::loadedPath();
    if (resolved.init && !path.isEmpty() && path == resolvedFor)
        return resolved;
    QString missing;
    TMariaDbApi a{};
    resolveInto(a.init, "mysql_init", missing);
    resolveInto(a.options, "mysql_options", missing);
    resolveInto(a.realConnect, "mysql_real_connect", missing);
    resolveInto(a.close, "mysql_close", missing);
    resolveInto(a.errNo, "mysql_errno", missing);
    resolveInto(a.error, "mysql_error", missing);
    resolveInto(a.realQuery, "mysql_real_query", missing);
    resolveInto(a.commit, "mysql_commit", missing);
    resolveInto(a.rollback, "mysql_rollback", missing);
    resolveInto(a.threadId, "mysql_thread_id", missing);
    resolveInto(a.threadInit, "mysql_thread_init", missing);
    resolveInto(a.threadEnd, "mysql_thread_end", missing);
    resolveInto(a.stmtInit, "mysql_stmt_init", missing);
    resolveInto(a.stmtPrepare, "mysql_stmt_prepare", missing);
    resolveInto(a.stmtBindParam, "mysql_stmt_bind_param", missing);
    resolveInto(a.stmtBindResult, "mysql_stmt_bind_result", missing);
    resolveInto(a.stmtExecute, "mysql_stmt_execute", missing);
    resolveInto(a.stmtStoreResult, "mysql_stmt_store_result", missing);
    resolveInto(a.stmtFetch, "mysql_stmt_fetch", missing);
    resolveInto(a.stmtFetchColumn, "mysql_stmt_fetch_column", missing);
    resolveInto(a.stmtFreeResult, "mysql_stmt_free_result", missing);
    resolveInto(a.stmtClose, "mysql_stmt_close", missing);
    resolveInto(a.stmtErrNo, "mysql_stmt_errno", missing);
    resolveInto(a.stmtError, "mysql_stmt_error", missing);
    resolveInto(a.stmtParamCount, "mysql_stmt_param_count", missing);
    resolveInto(a.stmtFieldCount, "mysql_stmt_field_count", missing);
    resolveInto(a.stmtResultMetadata, "mysql_stmt_result_metadata", missing);
    resolveInto(a.fetchFields, "mysql_fetch_fields", missing);
    resolveInto(a.freeResult, "mysql_free_result", missing);
    a.getSocket = reinterpret_cast<decltype(a.getSocket)>(TMySQLLibLoader::resolve("mysql_get_socket"));
    using LibraryInit = int (*)(int, char **, char **);
    const auto libraryInit = reinterpret_cast<LibraryInit>(TMySQLLibLoader::resolve("mysql_server_init"));
    if (!libraryInit && missing.isEmpty())
        missing = QStringLiteral("mysql_server_init");
    if (!missing.isEmpty())
        throw EAppError(
            QCoreApplication::translate("TFileSerevrManager", "数据库客户端库未加载或缺少函数 %1").arg(missing));
    pinLibraryOf(reinterpret_cast<void (*)()>(a.init));
    // Not thread-safe inside the library, hence under the mutex; later calls find it done.
    if (libraryInit(0, nullptr, nullptr) != 0)
        throw EAppError(QCoreApplication::translate("TFileSerevrManager", "数据库客户端库初始化失败"));
    resolved = a;
    resolvedFor = path;
    return a;
}
