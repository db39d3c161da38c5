#pragma once

#include <QFunctionPointer>
#include <QLibrary>
#include <QString>

// Makes the MySQL client library available: written from the program's resource LIBMYSQL into the
// configuration directory (dblib/mysql), replacing a file there that differs from it, and loaded from
// there before the SQL driver is used.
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

    // What ensureLibraryFile found and did.
    struct FileOutcome
    {
        enum class Action { Kept, Written, Replaced } action = Action::Kept;
        QByteArray replacedHash; // Replaced: SHA-256 (hex) and size of the file that was there
        qint64 replacedSize = 0;
    };
    // Writes the resource to path when no file is there, or replaces the file there (written beside,
    // moved over it) when its bytes differ from the resource's: a library left by the program this one
    // replaces, or by an older build of ours. Throws EAppError naming what failed.
    static FileOutcome ensureLibraryFile(const QString &path);
    // SHA-256 (hex) of the resource LIBMYSQL; empty when the program lacks it.
    static QByteArray resourceHash();

    // Makes the library available in configDir and loads it from there.
    FileOutcome loadFrom(const QString &configDir);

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
