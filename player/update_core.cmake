# The parts of the online update that need no window (archive checks and installation, version
# texts, the installer's signature): built in every build, the sanitizer build included.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

# The maker's Ed25519 public key for program upgrades: base64 of the 32 key bytes, as
# `tools/qolbykit keygen` prints it. Without one, no downloaded installer is ever started.
set(QOLBY_UPGRADE_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (base64) that program installers must be signed with")

add_library(qolby_update_core STATIC ${CMAKE_CURRENT_LIST_DIR}/update_archive.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/upgrade_check.cpp)
target_include_directories(qolby_update_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qolby_update_core PUBLIC qolby_catalogue PRIVATE PkgConfig::LIBZIP OpenSSL::Crypto)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/upgrade_check.cpp PROPERTIES
    COMPILE_DEFINITIONS "QOLBY_UPGRADE_PUBLIC_KEY=\"${QOLBY_UPGRADE_PUBLIC_KEY}\"")
