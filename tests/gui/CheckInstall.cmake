# Installs the build into a fresh prefix and checks that the programs, the desktop
# entry, the icons, the AppStream metainfo, the manual pages and the package's
# documents are where a desktop and Debian look for them.
# cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(path bin/ketramail bin/ketra-cli share/applications/ketramail.desktop
             share/icons/hicolor/scalable/apps/ketramail.svg share/icons/hicolor/48x48/apps/ketramail.png
             share/icons/hicolor/128x128/apps/ketramail.png share/metainfo/cz.belvan.ketramail.metainfo.xml
             share/man/man1/ketramail.1.gz share/man/man1/ketra-cli.1.gz share/doc/ketra-mail/copyright
             share/doc/ketra-mail/changelog.gz)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/ketramail.desktop" entry)
foreach(line "Exec=ketramail" "Icon=ketramail" "Type=Application")
  string(FIND "${entry}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
