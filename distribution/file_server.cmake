# The software-library store (TFileSerevrManager): widget-free. It calls the MySQL client library
# that the program loads at start, through function pointers, so it needs the library's headers only.
pkg_check_modules(TK_MARIADB_HEADERS REQUIRED libmariadb)
add_library(file_server STATIC
  file_server.h file_server.cpp
  store_connection.h store_connection.cpp
  mariadb_api.h mariadb_api.cpp)
target_include_directories(file_server SYSTEM PRIVATE ${TK_MARIADB_HEADERS_INCLUDE_DIRS})
target_link_libraries(file_server PUBLIC erp database_core base Qt6::Core)
tk_warnings(file_server)
