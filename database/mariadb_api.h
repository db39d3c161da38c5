#pragma once

#include <mysql.h>

// The functions of the MySQL client library that the software-library store calls, looked up in
// the library the program loaded at start (TMySQLLibLoader); the program never links the library
// itself, so the one written into the configuration directory is the one in use.
struct TMariaDbApi
{
    decltype(&mysql_init) init;
    decltype(&mysql_options) options;
    decltype(&mysql_real_connect) realConnect;
    decltype(&mysql_close) close;
    decltype(&mysql_errno) errNo;
    decltype(&mysql_error) error;
    decltype(&mysql_real_query) realQuery;
    decltype(&mysql_commit) commit;
    decltype(&mysql_rollback) rollback;
    decltype(&mysql_thread_id) threadId;
    decltype(&mysql_thread_init) threadInit;
    decltype(&mysql_thread_end) threadEnd;
    decltype(&mysql_stmt_init) stmtInit;
    decltype(&mysql_stmt_prepare) stmtPrepare;
    decltype(&mysql_stmt_bind_param) stmtBindParam;
    decltype(&mysql_stmt_bind_result) stmtBindResult;
    decltype(&mysql_stmt_execute) stmtExecute;
    decltype(&mysql_stmt_store_result) stmtStoreResult;
    decltype(&mysql_stmt_fetch) stmtFetch;
    decltype(&mysql_stmt_fetch_column) stmtFetchColumn;
    decltype(&mysql_stmt_free_result) stmtFreeResult;
    decltype(&mysql_stmt_close) stmtClose;
    decltype(&mysql_stmt_errno) stmtErrNo;
    decltype(&mysql_stmt_error) stmtError;
    decltype(&mysql_stmt_param_count) stmtParamCount;
    decltype(&mysql_stmt_field_count) stmtFieldCount;
    decltype(&mysql_stmt_result_metadata) stmtResultMetadata;
    decltype(&mysql_fetch_fields) fetchFields;
    decltype(&mysql_free_result) freeResult;
    // Optional (a MariaDB addition, absent from older MySQL client libraries): null when missing.
    decltype(&mysql_get_socket) getSocket;

    // The functions of the library loaded now (looked up each time: a library unloaded and loaded
    // again may sit elsewhere); throws EAppError when it is not loaded or lacks one of them. Also
    // initialises the library, which must happen before a second thread uses it.
    static TMariaDbApi resolve();
};
