# The Debian packages: everything `cmake --install` puts under /usr in
# zidiz_<version>_amd64.deb, except the Qt image plug-ins, which have a
# package for each Qt, and the GIMP plug-in, which has one of its own. Other parts add their files through install() rules
# (and, where they need one, a component of their own listed here).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zidiz)
set(CPACK_PACKAGE_VENDOR "zidiz")
set(CPACK_PACKAGE_CONTACT "zidiz maintainers <zidiz@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarnelia pictures (*.trn) in desktop image viewers and file managers")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Tarnelia pictures (*.trn) in desktop image viewers and file managers
 Image viewers and programs built on gdk-pixbuf (Eye of GNOME, gThumb,
 Geeqie, ...) open Tarnelia pictures, layered 256-colour drawings,
 flattened as they are meant to be seen. File managers show their
 thumbnails. Includes the command-line tools trnconv (to PNG, BMP or
 OpenRaster) and trnthumb (thumbnails).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zidiz_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No maintainer scripts: Debian's triggers on the loader directory,
# /usr/share/mime/packages and /usr/share/applications rebuild the loaders
# cache, the MIME database and the desktop entries' cache on install and on
# removal (scripts/check-package checks that they do).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "eog")
set(CPACK_STRIP_FILES ON)
# Debian keeps each package's licence as its copyright file.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# One package for each Qt's plug-in, as Debian ships image plug-ins
# (kimageformat-plugins and qt6-image-formats-plugins, for instance): a Qt 5
# desktop does not pull in Qt 6, nor the other way round. Each depends on
# zidiz for the MIME type, by which KDE tells that a file is an image. The
# rest is CMake's default component, which stays the package zidiz.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zidiz)
foreach(major 5 6)
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_NAME zidiz-qt${major}-plugin)
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_DEPENDS "zidiz (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_SECTION kde)
  # CPack puts the summary line above first and indents these lines.
  set(CPACK_DEBIAN_QT${major}-PLUGIN_DESCRIPTION
"The image-format plug-in for Qt ${major}: KDE's viewer Gwenview and every
Qt ${major} program that reads images through QImageReader open Tarnelia
pictures, layered 256-colour drawings, flattened as they are meant to be
seen.")
endforeach()
# GIMP's import plug-in, where it is built: GIMP 2.10 finds it in its plug-in
# folder. It depends on zidiz for the MIME type, by which GIMP's file chooser
# lists the pictures, and on a GIMP that loads 2.10 plug-ins.
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_NAME zidiz-gimp-plugin)
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_DEPENDS "zidiz (= ${PROJECT_VERSION}), gimp (>= 2.10), gimp (<< 2.99)")
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_GIMP-PLUGIN_DESCRIPTION
"GIMP 2.10 opens Tarnelia pictures, layered 256-colour drawings, with
their layers: an indexed image in the picture's colours, a layer for each
of the picture's, its key colour transparent and its tone screen as the
layer's mask, so that the image shows the flattened picture exactly and
every pixel of every layer stays editable.")
include(CPack)
