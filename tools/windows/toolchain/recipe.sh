# The recipe of the Windows toolchain: what tools/windows/build-toolchain.sh builds, and with which
# options. The toolchain's cache key is a hash of this file, the CMake toolchain file and the source
# patches (tools/windows/toolchain/patches/); an edit anywhere else (the build script's steps, its
# comments) reuses a cached toolchain. Sourced by bash.

# Source packages by name and exact version. apt checks each .dsc against the archive's signed
# Sources index; dpkg-source checks the tarballs against the .dsc when unpacking.
SOURCES=(
  "qt6-base=6.4.2+dfsg-10"
  "mariadb=1:10.11.18-0+deb12u1"
  "curl=7.88.1-10+deb12u15"
  "libsodium=1.0.18-1+deb12u1"
  "libxlsxwriter=1.1.4-2"
)
TRIPLE=x86_64-w64-mingw32
# The host Qt whose tools (moc, uic, rcc) the cross build uses: the same version as qt6-base above.
QT_HOST_PATH=/usr
QT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
HOST_QT_VERSION=6.4.2

# MariaDB Connector/C as a DLL: no plugin folder, only the authentication the servers use.
CONNECTOR_OPTIONS=(
  -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=ON -DWITH_SSL=SCHANNEL -DWITH_ICONV=OFF
  -DCLIENT_PLUGIN_DIALOG=OFF -DCLIENT_PLUGIN_CLIENT_ED25519=OFF -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=OFF
  -DCLIENT_PLUGIN_SHA256_PASSWORD=OFF -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF
  -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF
  -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc
)

# qtbase, static. Only what the program and its tests use: Core, Gui, Widgets, Sql (MySQL), Network
# (the single-instance socket, the tests' local servers) and Test, the Windows platform plugin and
# its style. OpenGL off needs dynamicgl off too (the Windows platform plugin tests only that one);
# Debian's tarball lacks wintab, so tablet events are off; TLS is curl's (Schannel), so Qt's own is
# off. Windows draws text with DirectWrite or GDI, so the bundled FreeType is not built. Direct2D
# stays: without it Qt 6.4's Gui leaves out the DirectWrite font database that the Windows platform
# plugin still names. The widgets and documents the program never shows are off.
QT_OPTIONS=(
  -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_MANUAL_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF
  -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_tabletevent=OFF -DFEATURE_tuiotouch=OFF -DFEATURE_networklistmanager=OFF
  -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_ssl=OFF -DFEATURE_schannel=OFF
  -DFEATURE_sql_mysql=ON -DFEATURE_sql_odbc=OFF -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_psql=OFF
  -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF
  -DFEATURE_system_zlib=ON -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF
  -DFEATURE_freetype=OFF
  -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF -DFEATURE_movie=OFF
  -DFEATURE_graphicsview=OFF -DFEATURE_graphicseffect=OFF -DFEATURE_mdiarea=OFF -DFEATURE_undoview=OFF
  -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_wizard=OFF -DFEATURE_lcdnumber=OFF
  -DFEATURE_dial=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_splashscreen=OFF
  -DFEATURE_syntaxhighlighter=OFF -DFEATURE_columnview=OFF
)

# libcurl for HTTP only, TLS through Windows' Schannel, nothing else.
CURL_OPTIONS=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
  -DUSE_LIBIDN2=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)

LIBSODIUM_OPTIONS=(--disable-shared --enable-static --disable-ssp --disable-dependency-tracking)

LIBXLSXWRITER_OPTIONS=(-DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF)
