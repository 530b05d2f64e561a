# Real third-party dependencies, built from Debian's packages (see scripts/install-deps.sh).

set(HS_DEPS_DIR "$ENV{HOME}/.cache/hostsync-deps" CACHE PATH "Folder holding the unpacked Debian source packages")
if(DEFINED ENV{HS_DEPS_CACHE})
    set(HS_DEPS_DIR "$ENV{HS_DEPS_CACHE}" CACHE PATH "" FORCE)
endif()

# zlib: Debian's mingw-w64 package, linked statically (a Windows machine has no zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# minizip's unzip, from the zlib source package's contrib folder: the security update's source when
# scripts/install-deps.sh could fetch it, else the base version's (the same versions, the same order).
set(HS_ZLIB_SOURCE_VERSIONS "1.2.13.dfsg-1+deb12u1" "1.2.13.dfsg-1")
unset(MINIZIP_DIR)
foreach(version IN LISTS HS_ZLIB_SOURCE_VERSIONS)
    if(EXISTS "${HS_DEPS_DIR}/zlib-src-${version}/contrib/minizip/unzip.c")
        set(MINIZIP_DIR "${HS_DEPS_DIR}/zlib-src-${version}/contrib/minizip")
        message(STATUS "minizip: from the zlib source ${version}")
        break()
    endif()
endforeach()
if(NOT MINIZIP_DIR)
    message(FATAL_ERROR "minizip sources not found in ${HS_DEPS_DIR}/zlib-src-<version>: run scripts/install-deps.sh")
endif()
add_library(minizip STATIC
    ${MINIZIP_DIR}/unzip.c
    ${MINIZIP_DIR}/ioapi.c
    ${MINIZIP_DIR}/iowin32.c)
target_include_directories(minizip SYSTEM PUBLIC ${MINIZIP_DIR})
target_link_libraries(minizip PUBLIC ZLIB::ZLIB)
target_compile_options(minizip PRIVATE -w)

# TinyXML 2.6, Debian's patched source, with its STL option.
set(TINYXML_DIR "${HS_DEPS_DIR}/tinyxml-src-2.6.2-6+deb12u1")
if(NOT EXISTS "${TINYXML_DIR}/tinyxml.cpp")
    message(FATAL_ERROR "TinyXML sources not found in ${TINYXML_DIR}: run scripts/install-deps.sh")
endif()
add_library(tinyxml STATIC
    ${TINYXML_DIR}/tinyxml.cpp
    ${TINYXML_DIR}/tinystr.cpp
    ${TINYXML_DIR}/tinyxmlerror.cpp
    ${TINYXML_DIR}/tinyxmlparser.cpp)
target_include_directories(tinyxml SYSTEM PUBLIC ${TINYXML_DIR})
target_compile_definitions(tinyxml PUBLIC TIXML_USE_STL)
target_compile_options(tinyxml PRIVATE -w)

# GoogleTest, compiled with mingw from Debian's googletest package.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
