# Run at install time: the manual's scripts that Debian's libjs-sphinxdoc holds
# byte for byte become links to its copies, as dh_sphinxdoc makes them, so that
# a package does not carry its own jQuery, underscore and Sphinx scripts.
# Under /usr the links are relative (Debian's policy for links within one
# top-level folder); under another prefix they lead to /usr's.
set(static "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TARVEX_DOC_DIR}/html/_static")
set(debian /usr/share/javascript/sphinxdoc/1.0)
set(to ${debian})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(to ../../../../javascript/sphinxdoc/1.0)   # from share/doc/tarvex/html/_static
endif()
file(GLOB scripts "${static}/*.js")
foreach(script ${scripts})
  get_filename_component(name ${script} NAME)
  if(EXISTS ${debian}/${name} AND NOT IS_SYMLINK ${script})
    file(SHA256 ${script} ours)
    file(SHA256 ${debian}/${name} theirs)
    if(ours STREQUAL theirs)
      file(REMOVE ${script})
      file(CREATE_LINK ${to}/${name} ${script} SYMBOLIC)
    endif()
  endif()
endforeach()
