# The Debian package (`make package`, CPack): both programs, the desktop entry,
# the icons, AppStream metainfo, manual pages, the copyright file and the
# changelog. Its dependencies come from the programs' shared libraries
# (dpkg-shlibdeps), plus what is only loaded at run time.
include(GNUInstallDirs)

set(KETRA_PACKAGING "${PROJECT_SOURCE_DIR}/packaging")
set(KETRA_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/ketra-mail")

# Manual pages and the changelog go in compressed, as Debian wants them; -n keeps
# the archive the same from build to build.
set(KETRA_GZIPPED)
foreach(source man/ketramail.1 man/ketra-cli.1 debian/changelog)
  get_filename_component(name "${source}" NAME)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/packaging"
    COMMAND gzip -9nc "${KETRA_PACKAGING}/${source}" > "${out}"
    DEPENDS "${KETRA_PACKAGING}/${source}" VERBATIM)
  list(APPEND KETRA_GZIPPED "${out}")
endforeach()
add_custom_target(ketra_package_files ALL DEPENDS ${KETRA_GZIPPED})

install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/ketramail.1.gz"
              "${CMAKE_CURRENT_BINARY_DIR}/packaging/ketra-cli.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz" "${KETRA_PACKAGING}/debian/copyright"
        DESTINATION "${KETRA_DOC_DIR}")
install(FILES "${KETRA_PACKAGING}/cz.belvan.ketramail.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(size 48x48 128x128)
  install(FILES "${KETRA_PACKAGING}/icons/${size}/ketramail.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ketra-mail)
set(CPACK_PACKAGE_VENDOR "Belvan")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Ketra Mail maintainers <maintainers@ketra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "medical data mail client for practices and laboratories")
# The extended description, one string (the synopsis is the summary above).
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ketra Mail sends the data files that a practice's programs drop into an\n"
    "export directory to a central data mailbox (SMTP with implicit TLS),\n"
    "receives the attachments of a POP3 mailbox into an import directory, and\n"
    "shows the received Czech laboratory data (DASTA) as a tree of patients and\n"
    "examinations with a printable report. Its texts are Czech.\n"
    "\n"
    "The package holds the desktop program ketramail and the command-line tool\n"
    "ketra-cli.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so invisible to dpkg-shlibdeps: Qt's SVG plugins draw the
# icons, the report view needs a fixed-width font with Czech letters, Qt's own
# dialogs and menus speak Czech with Qt's translation (qt6-translations-l10n), and
# QtKeychain (libqt6keychain1, which dpkg-shlibdeps finds) reaches the desktop's
# keyring through libsecret.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-dejavu-core, qt6-translations-l10n, libsecret-1-0")
# An update's setup.run asks for the administrator's password through pkexec
# when an ordinary user started the update.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, pkexec")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
