# The Debian packages: everything `cmake --install` puts under /usr in
# zidiz_<version>_amd64.deb, except the Qt image plug-ins, which have a
# package for each Qt, and the GIMP plug-in, which has one of its own. Other
# parts add their files through install() rules (and, where they need one, a
# component of their own listed here).
# scripts/make-linux-release builds them for a release, with /usr as the
# install prefix, so that the install directories are Debian's own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zidiz)
set(CPACK_PACKAGE_VENDOR "zidiz")
set(CPACK_PACKAGE_CONTACT "zidiz maintainers <maintainers@zidiz.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarnelia pictures (*.trn) in desktop image viewers and file managers")
# CPack puts the summary line above first and indents these lines. The
# glycin loader is in the package where the build installs it (Debian 13).
if(ZIDIZ_GLYCIN_LOADER)
  set(readers "GNOME's image viewer Loupe and the programs built on glycin, and
image viewers and programs built on gdk-pixbuf (Eye of GNOME, gThumb,
Geeqie, ...)")
else()
  set(readers "Image viewers and programs built on gdk-pixbuf (Eye of GNOME, gThumb,
Geeqie, ...)")
endif()
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"${readers} open Tarnelia pictures, layered 256-colour drawings,
flattened as they are meant to be seen. File managers show their
thumbnails. Includes the command-line tools trnconv (to PNG, BMP or
OpenRaster) and trnthumb (thumbnails).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each Debian release has packages of its own, built against its libraries
# and named for it, so that one download folder holds both sets:
# 1.1.0+deb12, 1.1.0+deb13.
if(ZIDIZ_DEBIAN_RELEASE)
  set(package_version ${PROJECT_VERSION}+deb${ZIDIZ_DEBIAN_RELEASE})
else()
  set(package_version ${PROJECT_VERSION})
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION ${package_version})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zidiz_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No maintainer scripts: Debian's triggers on the loader directory,
# /usr/share/mime/packages and /usr/share/applications rebuild the loaders
# cache, the MIME database and the desktop entries' cache on install and on
# removal (scripts/check-package checks that they do).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${ZIDIZ_VIEWER}")
set(CPACK_STRIP_FILES ON)
# One package for each Qt's plug-in, as Debian ships image plug-ins
# (kimageformat-plugins and qt6-image-formats-plugins, for instance): a Qt 5
# desktop does not pull in Qt 6, nor the other way round. Each depends on
# zidiz for the MIME type, by which KDE tells that a file is an image. The
# rest is CMake's default component, which stays the package zidiz.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME zidiz)
foreach(major 5 6)
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_NAME zidiz-qt${major}-plugin)
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_DEPENDS "zidiz (= ${package_version})")
  set(CPACK_DEBIAN_QT${major}-PLUGIN_PACKAGE_SECTION kde)
  set(CPACK_DEBIAN_QT${major}-PLUGIN_DESCRIPTION
"The image-format plug-in for Qt ${major}: KDE's viewer Gwenview and every
Qt ${major} program that reads images through QImageReader open Tarnelia
pictures, layered 256-colour drawings, flattened as they are meant to be
seen.")
endforeach()
# GIMP's import plug-in, where it is built: GIMP finds it in its plug-in
# folder. It depends on zidiz for the MIME type, by which GIMP's file chooser
# lists the pictures, and on a GIMP that loads plug-ins of the libgimp it was
# built with (ZIDIZ_GIMP_MAJOR): 2.10, or 3.
if(ZIDIZ_GIMP_MAJOR EQUAL 3)
  set(gimp_name "GIMP 3")
  set(gimp_depends "gimp (>= 3.0)")
else()
  set(gimp_name "GIMP 2.10")
  set(gimp_depends "gimp (>= 2.10), gimp (<< 2.99)")
endif()
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_NAME zidiz-gimp-plugin)
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_DEPENDS "zidiz (= ${package_version}), ${gimp_depends}")
set(CPACK_DEBIAN_GIMP-PLUGIN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_GIMP-PLUGIN_DESCRIPTION
"${gimp_name} opens Tarnelia pictures, layered 256-colour drawings, with
their layers: an indexed image in the picture's colours, a layer for each
of the picture's, its key colour transparent and its tone screen as the
layer's mask, so that the image shows the flattened picture exactly and
every pixel of every layer stays editable.")

# Every package, whatever its component, carries what Debian asks of each:
# in /usr/share/doc/PACKAGE the licence as a copyright file in Debian's
# machine-readable form and this version's changes as its changelog, both
# compressed as Debian's tools do; and, where the package keeps a tag of
# Debian's checker on purpose, cmake/lintian/PACKAGE, which gives the reason
# for each (@ZIDIZ_VIEWER@ there is the release's viewer).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n")
  message(FATAL_ERROR "cmake/Packaging.cmake writes the copyright file for the MIT licence and LICENSE is another")
endif()
set(copyright_holders "${CMAKE_MATCH_1}")
string(LENGTH "${CMAKE_MATCH_0}" heading_length)
string(SUBSTRING "${licence}" ${heading_length} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
# A paragraph break is a line holding " ."; every line is indented by one space.
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
set(package_docs ${PROJECT_BINARY_DIR}/package-docs)
file(CONFIGURE OUTPUT ${package_docs}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${licence_text}
" @ONLY)
# The changelog's date honours SOURCE_DATE_EPOCH, which the release sets.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
add_custom_command(OUTPUT ${package_docs}/changelog.gz
  COMMAND awk -v package=${CPACK_PACKAGE_NAME} -v version=${package_version} -v release=${PROJECT_VERSION} -v maintainer=${CPACK_PACKAGE_CONTACT}
    -v date=${changelog_date} -v out=${package_docs}/changelog
    -f ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.awk ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  COMMAND gzip -9nf ${package_docs}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.awk
  COMMENT "The packages' changelog, from CHANGELOG.md"
  VERBATIM)
add_custom_target(zidiz_package_changelog ALL DEPENDS ${package_docs}/changelog.gz)
get_cmake_property(components COMPONENTS)
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  if(DEFINED CPACK_DEBIAN_${upper}_PACKAGE_NAME)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  else()
    set(package ${CPACK_PACKAGE_NAME}-${component})
  endif()
  string(TOLOWER ${package} package)
  install(FILES ${package_docs}/copyright ${package_docs}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  set(overrides ${PROJECT_SOURCE_DIR}/cmake/lintian/${package})
  if(EXISTS ${overrides})
    configure_file(${overrides} ${package_docs}/lintian/${package} @ONLY)
    install(FILES ${package_docs}/lintian/${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component})
  endif()
endforeach()
include(CPack)
