# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build build --target package`)
# writes trovane_<version>-1_<arch>.deb. tools/package-test builds and checks it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trovane)
set(CPACK_PACKAGE_VENDOR "The Trovane developers")
set(CPACK_PACKAGE_CONTACT "The Trovane developers <maintainers@trovane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "court-ready records of your text messages")
set(CPACK_PACKAGE_DESCRIPTION
    "Trovane turns the text messages kept in a Mac's Messages database, or any copy of it, into \
records fit to hand to a lawyer or a court. Every import makes a case: a private copy of the \
database, fingerprinted with SHA-256, that every exported record names. Browse and search the \
messages, name the people behind phone numbers and e-mail addresses, and export conversations \
to PDF with a chain-of-custody cover page, page numbers, Bates labels and a declaration of \
authenticity. The source database is never written; everything stays on the computer.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TROVANE_HOMEPAGE_URL}")
# The shared libraries the program links, with their versions, as dpkg-shlibdeps reads them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What Qt loads at run time, which no library link shows (the list says what and why).
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/runtime-packages.txt" trovaneRuntimePackages REGEX "^[a-z0-9]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/runtime-packages.txt")
list(JOIN trovaneRuntimePackages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Native windows on a Wayland desktop (without it Qt falls back to X11 through XWayland), and the
# desktop's icon theme for the window's symbols (without it the window uses its own drawings).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, adwaita-icon-theme")

include(CPack)
