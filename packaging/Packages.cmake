# The Debian packages (cd build && cpack -G DEB): one a component, named and
# described as Debian names such tools, their library dependencies found by
# dpkg-shlibdeps. Their times come from the changelog's date (or the caller's
# SOURCE_DATE_EPOCH), so that two runs give the same bytes.
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvex")
set(CPACK_PACKAGE_CONTACT "Tarvex developers <developers@tarvex.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET tarvex_mpi)
  list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
if(TARGET tarvex-gui)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
if(TARVEX_PYTHON)   # python/ comes later: the option, not the target
  list(APPEND CPACK_COMPONENTS_ALL python)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
list(APPEND CPACK_COMPONENTS_ALL doc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)   # as Debian ships programs: without their debugging symbols

# The extended descriptions: lines of at most 80 characters, as Debian asks.
set(about "Tarvex simulates case-control SNP genotype data sets whose truth is known:\n"
          "1- to 4-way epistatic disease models given by penetrance tables, SNP pairs in\n"
          "linkage disequilibrium, reference panels, study designs and traits.")
string(REPLACE ";" "" about "${about}")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tarvex)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "simulated case-control SNP data sets with epistatic disease models\n${about}\n.\nThis package holds the command line, tarvex, with its man pages and shell\ncompletion.")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "tarvex-mpi, tarvex-gui, python3-tarvex, tarvex-doc, plink2, bcftools")

set(CPACK_DEBIAN_MPI_PACKAGE_NAME tarvex-mpi)
set(CPACK_DEBIAN_MPI_DESCRIPTION
    "MPI ranks for the tarvex command line\n${about}\n.\nThis package holds the module with which tarvex started by mpirun shares one\nseries of runs among the ranks of a cluster job.")
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "tarvex (= ${PROJECT_VERSION}), openmpi-bin")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME tarvex-gui)
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "desktop dialog of Tarvex, simulated case-control SNP data sets\n${about}\n.\nThis package holds the desktop dialog, tarvex-gui.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tarvex)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module of Tarvex, simulated SNP data sets with known truth\n${about}\n.\nThis package holds the tarvex module for Python 3: data sets as NumPy arrays,\nblocks, files and the report.")
# the module is built for this Python: its minor version, and NumPy's arrays
set(python_minor "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
math(EXPR python_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${python_minor}~), python3 (<< ${Python3_VERSION_MAJOR}.${python_next}), python3-numpy")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME tarvex-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
if(TARVEX_MANUAL_DEPENDS)   # the manual's scripts are links to libjs-sphinxdoc's
  set(CPACK_DEBIAN_DOC_PACKAGE_DEPENDS ${TARVEX_MANUAL_DEPENDS})
endif()
set(CPACK_DEBIAN_DOC_DESCRIPTION
    "documentation of Tarvex, simulated SNP data sets with known truth\n${about}\n.\nThis package holds the manual (HTML), its pictures and pages.")

# cpack reads this when it runs: the packages' time, unless the caller set one
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/PackageTime.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/PackageTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/PackageTime.cmake)
include(CPack)
