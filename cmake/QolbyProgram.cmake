# Programs of the suite: each carries the version record, lands in the program folder and is
# installed into the installed program folder with a link in the prefix's bin folder.
set(QOLBY_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${QOLBY_BUILD_NUMBER}")
configure_file(${CMAKE_SOURCE_DIR}/platform/version_record.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_record.cpp @ONLY)

# Installation: the program folder is <prefix>/lib/qolby, the links to the programs are in
# <prefix>/bin; the default prefix is /opt/qolby. Whatever the build puts into the program
# folder is installed by the rule that puts it there.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/qolby CACHE PATH "Install prefix" FORCE)
endif()
set(QOLBY_INSTALL_PROGRAM_DIR lib/qolby CACHE STRING "Program folder under the install prefix")
set(QOLBY_INSTALL_BIN_DIR bin CACHE STRING "Folder of the program links under the install prefix")
file(RELATIVE_PATH QOLBY_BIN_TO_PROGRAM_DIR /${QOLBY_INSTALL_BIN_DIR} /${QOLBY_INSTALL_PROGRAM_DIR})
set(QOLBY_LINK_DIR ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${QOLBY_LINK_DIR})

function(qolby_stamp_version target)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/version_record.cpp)
endfunction()

function(qolby_add_program target)
    add_executable(${target} ${ARGN})
    qolby_stamp_version(${target})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QOLBY_PROGRAM_DIR})
    install(TARGETS ${target} RUNTIME DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR})
    # A relative link, made here and installed as a link: the installed prefix can move.
    file(CREATE_LINK ${QOLBY_BIN_TO_PROGRAM_DIR}/${target} ${QOLBY_LINK_DIR}/${target} SYMBOLIC)
    install(FILES ${QOLBY_LINK_DIR}/${target} DESTINATION ${QOLBY_INSTALL_BIN_DIR})
endfunction()

# Installs a file of the build's program folder (`name` relative to it) into the installed one.
function(qolby_install_program_file name)
    get_filename_component(folder ${name} DIRECTORY)
    install(FILES ${QOLBY_PROGRAM_DIR}/${name} DESTINATION ${QOLBY_INSTALL_PROGRAM_DIR}/${folder})
endfunction()
