# Programs of the suite: each carries the version record and lands in the program folder.
set(QOLBY_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QOLBY_BUILD_NUMBER}")
configure_file(${CMAKE_SOURCE_DIR}/platform/version_record.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_record.cpp @ONLY)

function(qolby_stamp_version target)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/version_record.cpp)
endfunction()

function(qolby_add_program target)
    add_executable(${target} ${ARGN})
    qolby_stamp_version(${target})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QOLBY_PROGRAM_DIR})
endfunction()
