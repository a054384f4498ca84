# Run by cpack after it has installed the suite into its staging folder, before the package is
# made: the desktop's files (menu entries, icons, AppStream data) and the copyright file move from the prefix's share/
# to /usr/share, where the desktop looks for them, and /usr/bin gets a link to each program of
# the program folder, so that the programs are on every user's PATH.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(dir applications doc icons metainfo)
    if(EXISTS "${prefix}/share/${dir}")
        file(MAKE_DIRECTORY "${root}/usr/share")
        file(RENAME "${prefix}/share/${dir}" "${root}/usr/share/${dir}")
    endif()
endforeach()
file(GLOB left "${prefix}/share/*")
if(NOT left AND IS_DIRECTORY "${prefix}/share")
    file(REMOVE_RECURSE "${prefix}/share")
endif()
foreach(program qolby mevix durnel)
    set(target "${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QOLBY_PROGRAM_DIR}/${program}")
    if(EXISTS "${root}${target}")
        file(MAKE_DIRECTORY "${root}/usr/bin")
        file(CREATE_LINK "${target}" "${root}/usr/bin/${program}" SYMBOLIC)
    endif()
endforeach()
# The package's program folder is marked as one: its programs never write into it and never
# upgrade themselves, whoever runs them (the package manager upgrades them).
file(WRITE "${prefix}/${CPACK_QOLBY_PROGRAM_DIR}/.qolby-package"
     "Installed by the Debian package: updated by the package manager only.\n")
