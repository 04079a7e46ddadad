# The Debian package (cpack -G DEB, or scripts/package.sh): the program, its
# systemd unit, the environment file the unit reads, and the nginx example.
install(TARGETS tarnwick-server RUNTIME DESTINATION bin)
install(FILES packaging/tarnwick-server.service DESTINATION lib/systemd/system)
install(FILES packaging/tarnwick-server.default DESTINATION /etc/default RENAME tarnwick-server)
install(FILES packaging/nginx/tarnwick-server.conf DESTINATION share/doc/tarnwick-server/examples
        RENAME nginx-tls.conf)
install(FILES README.md DESTINATION share/doc/tarnwick-server)
# The guides README links to, at the same relative paths.
install(FILES docs/operating.md docs/api.md DESTINATION share/doc/tarnwick-server/docs)
install(FILES packaging/debian/copyright DESTINATION share/doc/tarnwick-server)

# The manual page and the changelog go in compressed, as Debian's policy asks
# (gzip -9n: the same bytes at every build). Made when CMake configures, and
# again whenever their sources change.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
foreach(doc tarnwick-server.8 debian/changelog)
  get_filename_component(name ${doc} NAME)
  set(source ${PROJECT_SOURCE_DIR}/packaging/${doc})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${name}.gz
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/tarnwick-server.8.gz DESTINATION share/man/man8)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/tarnwick-server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarnwick-server maintainers <maintainers@users.noreply.c-seed-649bf1ff.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "coordination server of a small private overlay network")
# CPack puts the summary first, as the synopsis; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION "Nodes join with a join key and a 32-byte public key, get an overlay IPv4
address from one range, publish their UDP endpoints and fetch a map of every
other node over an HTTP/1.1 JSON API. A UDP relay beside it tells a node its
public address and forwards data between nodes whose direct path fails. The
state lives in a state file or in PostgreSQL with standby servers.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
