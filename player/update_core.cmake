# The parts of the online update that need no window (archive checks and installation, version
# texts, signatures): built in every build, the sanitizer build included.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip)
add_library(qolby_update_core STATIC ${CMAKE_CURRENT_LIST_DIR}/update_archive.cpp)
target_include_directories(qolby_update_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qolby_update_core PUBLIC qolby_catalogue PRIVATE PkgConfig::LIBZIP)
