# The Debian package: `cpack -G DEB` in the build tree makes
# kelvarro_<version>_<arch>.deb from what `cmake --install` installs, below /usr.

set(KELVARRO_PACKAGE_MAINTAINER
    "Kelvarro maintainers <maintainers@users.noreply.c-seed-b9871bb2.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvarro)
set(CPACK_PACKAGE_VENDOR "Kelvarro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KELVARRO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Desktop utility suite: system information, file conversion, music player")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The staged tree gets the same modes whatever the umask of whoever packs it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
# Debug information belongs to a debug package, not to what users install.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME kelvarro)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVARRO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
Kelvarro gathers in one window with a Japanese user interface: the
processor's identification and clock with a CPUID register viewer; batch
image conversion from BMP, JPEG, PNG, GIF, WebP, TIFF, HEIC and AVIF to
BMP, JPEG, PNG, WebP and AVIF; music conversion to WMA, MP3, AAC, Opus and
FLAC; ZIP archiving, and unpacking of ZIP, LZH, 7z, RAR, tar, CAB and ISO
archives; locking a file into a self-opening program that asks for a
password; and a music player for MP3, WAV, FLAC, Ogg, Opus, M4A, WMA and
AIFF files with tags, covers and media keys. The command kelvarro-cli runs
the same tools from scripts.")
# Dependencies come from what the binaries link. Should a program-folder
# library link another, dpkg-shlibdeps resolves it in the build tree instead
# of failing to find a system package for it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KELVARRO_BIN_DIR})
# Loaded as plugins, so no binary names them: the Japanese font and Qt's
# Japanese button texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
