# Libraries of the Windows build: cross-built from Debian's source packages by
# deps/windows/build-deps.sh into LARKSCRIB_WINDOWS_DEPS, under the same imported-target names
# as the Linux build so module folders need not tell the platforms apart.
set(LARKSCRIB_WINDOWS_DEPS "${PROJECT_BINARY_DIR}/deps" CACHE PATH
    "Prefix of the cross-built libraries (deps/windows/build-deps.sh)")
set(deps ${LARKSCRIB_WINDOWS_DEPS})
if(NOT EXISTS ${deps}/stamps/curl)
  message(FATAL_ERROR "No cross-built libraries in ${deps}: run deps/windows/build-deps.sh ${deps}")
endif()

find_package(Threads REQUIRED)

function(larkscrib_import name)
  cmake_parse_arguments(I "" "" "LIBS;DEFINES;SYSTEM_LIBS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(paths)
  foreach(lib IN LISTS I_LIBS)
    list(APPEND paths ${deps}/lib/${lib})
  endforeach()
  target_include_directories(${name} SYSTEM INTERFACE ${deps}/include)
  target_link_libraries(${name} INTERFACE ${paths} ${I_SYSTEM_LIBS})
  target_compile_definitions(${name} INTERFACE ${I_DEFINES})
endfunction()

# Debian's headers, linked into the prefix. fmt and spdlog put their out-of-line code into one
# source file each here: header-only, every source file would compile it again.
larkscrib_import(nlohmann_json::nlohmann_json)
add_library(larkscrib_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/fmt_library.cpp)
target_include_directories(larkscrib_fmt SYSTEM PUBLIC ${deps}/include)
add_library(fmt::fmt ALIAS larkscrib_fmt)
add_library(larkscrib_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/spdlog_library.cpp)
target_compile_definitions(larkscrib_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(larkscrib_spdlog PUBLIC larkscrib_fmt)
add_library(spdlog::spdlog ALIAS larkscrib_spdlog)
# asio runs its own threads (the timer thread, the pool's) as POSIX threads where <pthread.h> came
# before it and as Win32 threads elsewhere; every file must agree, or one destroys as the other
# kind a thread that another made. POSIX ones, as the C++ library's headers bring <pthread.h>.
larkscrib_import(asio::asio DEFINES ASIO_STANDALONE ASIO_NO_DEPRECATED _WIN32_WINNT=0x0A00
                 ASIO_HAS_PTHREADS=1 SYSTEM_LIBS ws2_32 mswsock)

larkscrib_import(PkgConfig::SODIUM LIBS libsodium.a DEFINES SODIUM_STATIC)
larkscrib_import(PkgConfig::BROTLI LIBS libbrotlienc-static.a libbrotlidec-static.a
                 libbrotlicommon-static.a)
larkscrib_import(PkgConfig::PNG LIBS libpng16.a SYSTEM_LIBS z)
larkscrib_import(PkgConfig::CURL LIBS libcurl.a DEFINES CURL_STATICLIB
                 SYSTEM_LIBS ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi)

# SQLite from the amalgamation of Debian's source, compiled here.
add_library(larkscrib_sqlite3 STATIC ${deps}/sqlite/sqlite3.c)
target_include_directories(larkscrib_sqlite3 SYSTEM PUBLIC ${deps}/sqlite)
target_compile_definitions(larkscrib_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(larkscrib_sqlite3 PRIVATE -w)
add_library(PkgConfig::SQLITE3 ALIAS larkscrib_sqlite3)
