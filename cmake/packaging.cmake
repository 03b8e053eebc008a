# Installation and packages: the program, its desktop entry, icons and
# manual page, in a Debian package and an RPM package made by CPack (`cmake --build <dir>
# --target package`, or tools/package.sh). Each packaged program file gets
# its install kind (DEB or RPM) from tools/set_install_kind.cpp; the program
# that the build itself makes stays "APP".

# The packaging step's marker tool.
add_executable(set_install_kind ${PROJECT_SOURCE_DIR}/tools/set_install_kind.cpp)
target_include_directories(set_install_kind PRIVATE ${PROJECT_SOURCE_DIR}/src/update)
set_target_properties(set_install_kind PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

if(NOT TARGET orvane)
  return()
endif()

set(_pkg ${PROJECT_SOURCE_DIR}/cmake/package)
set(_changelog ${PROJECT_BINARY_DIR}/package/changelog.gz)
set(_manual ${PROJECT_BINARY_DIR}/package/orvane.1.gz)
foreach(_pair changelog:${_changelog} orvane.1:${_manual})
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _source)
  list(GET _pair 1 _gz)
  add_custom_command(
    OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/package
    COMMAND sh -c "gzip -9nc '${_pkg}/${_source}' > '${_gz}'"
    DEPENDS ${_pkg}/${_source}
    VERBATIM)
endforeach()
add_custom_target(ov_package_files ALL DEPENDS ${_changelog} ${_manual} set_install_kind)

# The files that go with a program file, for one install component.
function(ov_install_program_files component)
  install(FILES ${_pkg}/orvane.desktop DESTINATION share/applications COMPONENT ${component} ${ARGN})
  foreach(_icon 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png)
    string(REPLACE ":" ";" _icon "${_icon}")
    list(GET _icon 0 _size)
    list(GET _icon 1 _file)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${_file} DESTINATION share/icons/hicolor/${_size}/apps
            RENAME orvane.png COMPONENT ${component} ${ARGN})
  endforeach()
  install(FILES ${_pkg}/copyright ${_changelog} DESTINATION share/doc/orvane COMPONENT ${component} ${ARGN})
  install(FILES ${_manual} DESTINATION share/man/man1 COMPONENT ${component} ${ARGN})
endfunction()

install(TARGETS orvane RUNTIME DESTINATION bin COMPONENT app)
ov_install_program_files(app)

set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_CONTACT "Orvane developers <dev@orvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop window for the Orvane web service")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane opens the Orvane web service in a window of its own and gives its
pages a few local powers: file commands confined to the folders the user
opened, and a workshop that detects, installs and opens desktop tools,
converts documents and downloads files. It keeps itself up to date with
signed packages.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://app.orvane.example")
set(CPACK_GENERATOR "DEB;RPM")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};orvane;app;/")
set(CPACK_PRE_BUILD_SCRIPTS ${_pkg}/set_install_kind.cmake)
set(CPACK_OV_SET_INSTALL_KIND ${PROJECT_BINARY_DIR}/set_install_kind)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The programs the program starts: the opener (xdg-open) and pandoc for
# most uses; LibreOffice only for PDF conversions, and pkexec only for the
# workshop's installs and for updates (sudo with a password dialog stands
# in for it).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pandoc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-writer, pkexec")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
# The same weak dependencies by Fedora's names (pkexec is in polkit). They
# go into the spec's preamble as they are: CPack has no variable for
# Recommends, and its test for Suggests fails with the rpmbuild of Debian 12,
# which builds both tags well.
set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: xdg-utils, pandoc\nSuggests: libreoffice-writer, polkit")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/applications /usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/32x32
    /usr/share/icons/hicolor/32x32/apps /usr/share/icons/hicolor/128x128 /usr/share/icons/hicolor/128x128/apps
    /usr/share/icons/hicolor/256x256 /usr/share/icons/hicolor/256x256/apps /usr/share/doc /usr/share/man /usr/share/man/man1)

include(CPack)
