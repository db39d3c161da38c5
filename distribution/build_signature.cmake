# Build signatures (widget-free): signing published builds and checking downloaded ones.
set(TK_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Public key (64 hex digits, from 'sign_build keygen') that upgrades must be signed with; empty refuses every upgrade")
if(NOT TK_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT TK_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TK_UPDATE_PUBLIC_KEY must be the 64 hex digits of a public key file")
endif()
string(LENGTH "${TK_UPDATE_PUBLIC_KEY}" tk_key_length)
if(NOT tk_key_length EQUAL 0 AND NOT tk_key_length EQUAL 64)
  message(FATAL_ERROR "TK_UPDATE_PUBLIC_KEY must be the 64 hex digits of a public key file")
endif()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(build_signature STATIC build_signature.h build_signature.cpp)
target_link_libraries(build_signature PUBLIC base Qt6::Core PRIVATE PkgConfig::SODIUM)
# Only this unit knows the key, so changing it rebuilds one file.
set_source_files_properties(build_signature.cpp PROPERTIES
  COMPILE_DEFINITIONS "TK_UPDATE_PUBLIC_KEY=\"${TK_UPDATE_PUBLIC_KEY}\"")
tk_warnings(build_signature)
