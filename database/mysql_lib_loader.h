#pragma once

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>

// Makes the MySQL client library available: written once from the program's resource LIBMYSQL into
// the configuration directory (dblib/mysql) and loaded from there before the SQL driver is used.
// On Linux the library keeps its own file name and soname; loading it with global symbols first makes
// the MySQL driver plugin, which needs that soname, use this copy (Windows: LoadLibrary of the copy).
class TMySQLLibLoader
{
public:
    TMySQLLibLoader() = default;
    ~TMySQLLibLoader();
    TMySQLLibLoader(const TMySQLLibLoader &) = delete;
    TMySQLLibLoader &operator=(const TMySQLLibLoader &) = delete;

    static QString libraryFileName();                     // file name of the written library
    static QString libraryPath(const QString &configDir); // configDir + dblib/mysql/<file name>
    // Writes the resource to path unless a file exists there; throws EAppError naming what failed.
    static void ensureLibraryFile(const QString &path);

    // Makes the library available in configDir (written once) and loads it from there.
    void loadFrom(const QString &configDir);

    QString libraryName() const { return m_libraryName; }
    void setLibraryName(const QString &path) { m_libraryName = path; }
    bool enabled() const { return m_library.isLoaded(); }
    // Loads the library (throws EAppError with the loader's reason) or unloads it.
    void setEnabled(bool enabled);

    // Whether the driver can use a client library of this version (mysql_get_client_version) and
    // family (MariaDB Connector/C or MySQL's own): the family it was built on, in that release.
    static bool isSupportedClient(unsigned long version, bool mariaDbConnector);
    // The client library the driver was built on, for messages.
    static QString driverClient();

    // A function of the loaded client library, or nullptr.
    static QFunctionPointer resolve(const char *symbol);
    // The path of the library that a loader loaded last; empty when none was.
    static QString loadedPath();

private:
    // Throws EAppError when the loaded library is no MySQL client library the driver can use.
    void checkVersion();

    QString m_libraryName;
    QLibrary m_library;
};
