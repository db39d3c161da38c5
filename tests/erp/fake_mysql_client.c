/* Stands in for MySQL's own client library 8.0 (libmysqlclient): it answers the version calls of
   the C API but, unlike MariaDB Connector/C, exports no mariadb_* function. */
unsigned long mysql_get_client_version(void) { return 80036; }
const char *mysql_get_client_info(void) { return "8.0.36"; }
