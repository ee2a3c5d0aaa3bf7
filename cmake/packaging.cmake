# Install rules and the Debian package (cpack -G DEB, run by scripts/package).
#
# The package holds the executables in /usr/bin, the templates in
# /etc/chat-server/templates and the cluster nodes' settings in
# /etc/chat-server/cluster.conf as conffiles (so an operator's edits survive
# an upgrade), the systemd units that run the server and the nodes from
# /etc/chat-server, their manual pages, and the README, deployment and
# scaling guides, copyright and changelog under /usr/share/doc/chat-server.
# Included at the end of the top-level CMakeLists.txt, once every target exists.

set(CHAT_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(CHAT_CONFIG_DIR /etc/chat-server)
set(CHAT_DOC_DIR share/doc/chat-server)
set(CHAT_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${CHAT_PACKAGING_OUT})

# The version lives in one place, the top line of the Debian changelog:
# "chat-server (VERSION) DISTRIBUTION; urgency=...".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CHAT_PACKAGING_DIR}/changelog)
file(STRINGS ${CHAT_PACKAGING_DIR}/changelog chat_changelog_head LIMIT_COUNT 1)
if(NOT chat_changelog_head MATCHES "^chat-server \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: top line names no version: ${chat_changelog_head}")
endif()
set(CHAT_VERSION ${CMAKE_MATCH_1})

# `install` builds nothing: scripts/package builds the executables it ships
# (chat_packaged_executables below), and cpack would otherwise build every
# unit test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Executables. chat-cluster is built only where hiredis is installed (which
# scripts/package sees to); its unit, settings and manual page come with it.
# chat_packaged_executables builds exactly what the package ships.
set(chat_executables chat-server)
set(chat_cluster_packaged FALSE)
if(TARGET chat-cluster)
  list(APPEND chat_executables chat-cluster)
  set(chat_cluster_packaged TRUE)
endif()
install(TARGETS ${chat_executables} RUNTIME DESTINATION bin)
add_custom_target(chat_packaged_executables)
add_dependencies(chat_packaged_executables ${chat_executables})

# The templates: the server reads templates/ relative to its working
# directory, which the unit sets to /etc/chat-server.
set(chat_templates index.html message.html)
list(TRANSFORM chat_templates PREPEND ${CMAKE_SOURCE_DIR}/templates/ OUTPUT_VARIABLE chat_template_sources)
install(FILES ${chat_template_sources} DESTINATION ${CHAT_CONFIG_DIR}/templates)

# Debian keeps units shipped by packages in /lib/systemd/system. The nodes'
# unit is a template, one instance per node, all reading cluster.conf.
install(FILES ${CHAT_PACKAGING_DIR}/chat-server.service DESTINATION /lib/systemd/system)
set(chat_conffiles ${chat_templates})
list(TRANSFORM chat_conffiles PREPEND ${CHAT_CONFIG_DIR}/templates/)
if(chat_cluster_packaged)
  install(FILES ${CHAT_PACKAGING_DIR}/chat-cluster@.service DESTINATION /lib/systemd/system)
  # What the unit starts: the node, with the credentials systemd handed over.
  install(PROGRAMS ${CHAT_PACKAGING_DIR}/start-cluster-node DESTINATION libexec/chat-server)
  install(FILES ${CHAT_PACKAGING_DIR}/cluster.conf DESTINATION ${CHAT_CONFIG_DIR})
  list(APPEND chat_conffiles ${CHAT_CONFIG_DIR}/cluster.conf)
endif()

# Documentation. Debian wants the changelog and the manual pages compressed
# without a timestamp, so the package is the same whenever it is built.
function(chat_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
endfunction()
chat_gzip(${CHAT_PACKAGING_DIR}/changelog ${CHAT_PACKAGING_OUT}/changelog.gz)
set(chat_manual_pages chat-server)
if(chat_cluster_packaged)
  list(APPEND chat_manual_pages chat-cluster)
endif()
foreach(page IN LISTS chat_manual_pages)
  chat_gzip(${CHAT_PACKAGING_DIR}/${page}.1 ${CHAT_PACKAGING_OUT}/${page}.1.gz)
  install(FILES ${CHAT_PACKAGING_OUT}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
# The guides stay plain, as the README does, so that the units'
# Documentation= links open as they are.
install(FILES ${CHAT_PACKAGING_DIR}/copyright ${CMAKE_SOURCE_DIR}/README.md
              ${CMAKE_SOURCE_DIR}/docs/deploy.md ${CMAKE_SOURCE_DIR}/docs/scaling.md
              ${CHAT_PACKAGING_OUT}/changelog.gz
        DESTINATION ${CHAT_DOC_DIR})
# Examples, not configuration: an operator copies one into
# /etc/nginx/sites-enabled/ and makes it their own (README, docs/deploy.md).
install(FILES ${CHAT_PACKAGING_DIR}/nginx/chat-server.conf ${CHAT_PACKAGING_DIR}/nginx/chat-cluster.conf
        DESTINATION ${CHAT_DOC_DIR}/examples)

# Control data: the conffiles list names every file under /etc, and the
# maintainer scripts keep systemd's view of the units up to date.
list(JOIN chat_conffiles "\n" chat_conffiles)
file(WRITE ${CHAT_PACKAGING_OUT}/conffiles "${chat_conffiles}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chat-server)
set(CPACK_PACKAGE_VERSION ${CHAT_VERSION})
set(CPACK_PACKAGE_CONTACT "chat-server maintainers <maintainers@chat-server.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "WebSocket chat server")
set(CPACK_PACKAGE_DESCRIPTION "A single-process chat server: it serves a chat page on TCP port 3000 and
takes participants over WebSocket. Every message is stamped with its
sender's id, kept in an in-memory history that later participants receive
first, and rendered through an HTML template before it is sent to all.

The package includes a sandboxed systemd service that runs the server from
/etc/chat-server, where the page and message templates can be edited.

It also holds chat-cluster, a node of one room that several processes share
through a Redis stream, with a sandboxed systemd service template,
chat-cluster@NODE, whose settings are in /etc/chat-server/cluster.conf.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the shared libraries the executables link (the
# maintainer scripts' deb-systemd-invoke is in an essential package).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CHAT_PACKAGING_OUT}/conffiles
    ${CHAT_PACKAGING_DIR}/postinst ${CHAT_PACKAGING_DIR}/prerm ${CHAT_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
