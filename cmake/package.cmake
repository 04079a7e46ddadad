# The Debian package (cpack -G DEB, or scripts/package.sh): the program, its
# systemd unit, the environment file the unit reads, and the nginx example.
install(TARGETS tarnwick-server RUNTIME DESTINATION bin)
install(FILES packaging/tarnwick-server.service DESTINATION lib/systemd/system)
install(FILES packaging/tarnwick-server.default DESTINATION /etc/default RENAME tarnwick-server)
install(FILES packaging/nginx/tarnwick-server.conf DESTINATION share/doc/tarnwick-server/examples
        RENAME nginx-tls.conf)
install(FILES README.md DESTINATION share/doc/tarnwick-server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarnwick-server maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "coordination server of a small private overlay network")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
