# The software-library store (TFileSerevrManager): widget-free, on the store client of database/.
# It calls the client library's functions itself too, so it needs the library's headers.
add_library(file_server STATIC file_server.h file_server.cpp)
target_include_directories(file_server SYSTEM PRIVATE ${TK_MARIADB_HEADERS_INCLUDE_DIRS})
target_link_libraries(file_server PUBLIC store_client erp database_core base Qt6::Core)
tk_warnings(file_server)
