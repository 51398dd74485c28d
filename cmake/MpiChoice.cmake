# The MPI that scenebench-mpi is built with, and the launcher that starts it.
#
# SCENEBENCH_MPI picks one of Debian's two by its compiler wrapper and its
# launcher: "openmpi" (mpicxx.openmpi, mpiexec.openmpi) or "mpich"
# (mpicxx.mpich, mpiexec.mpich). Empty, the default, takes what
# find_package(MPI) finds. The two must agree: a build for one MPI started by
# the other's launcher runs every task as a world of one rank. The
# configuration says which MPI and which launcher it uses. Sets MPI_CXX_FOUND,
# MPIEXEC_EXECUTABLE and SCENEBENCH_MPI_FLAVOUR ("openmpi", "mpich" or
# "other"), which the fleet tests speak the launcher's options by.

set(SCENEBENCH_MPI "" CACHE STRING "MPI for scenebench-mpi: openmpi, mpich, or empty for the one found")
set_property(CACHE SCENEBENCH_MPI PROPERTY STRINGS "" openmpi mpich)
if(SCENEBENCH_MPI)
  if(NOT SCENEBENCH_MPI MATCHES "^(openmpi|mpich)$")
    message(FATAL_ERROR "SCENEBENCH_MPI=${SCENEBENCH_MPI}: openmpi, mpich, or empty")
  endif()
  find_program(scenebench_mpi_wrapper NAMES mpicxx.${SCENEBENCH_MPI} NO_CACHE)
  find_program(scenebench_mpi_launcher NAMES mpiexec.${SCENEBENCH_MPI} NO_CACHE)
  if(NOT scenebench_mpi_wrapper OR NOT scenebench_mpi_launcher)
    if(SCENEBENCH_MPI STREQUAL "mpich")
      set(packages "libmpich-dev mpich")
    else()
      set(packages "libopenmpi-dev openmpi-bin")
    endif()
    message(FATAL_ERROR "SCENEBENCH_MPI=${SCENEBENCH_MPI}: mpicxx.${SCENEBENCH_MPI} and "
                        "mpiexec.${SCENEBENCH_MPI} not both found (Debian: ${packages})")
  endif()
  set(MPI_CXX_COMPILER "${scenebench_mpi_wrapper}" CACHE FILEPATH "" FORCE)
  set(MPIEXEC_EXECUTABLE "${scenebench_mpi_launcher}" CACHE FILEPATH "" FORCE)
endif()
set(MPI_DETERMINE_LIBRARY_VERSION ON)  # its own name for itself, from MPI_Get_library_version
find_package(MPI QUIET COMPONENTS CXX)

if(MPI_CXX_FOUND)
  if(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "Open MPI")
    set(SCENEBENCH_MPI_FLAVOUR openmpi)
  elseif(MPI_CXX_LIBRARY_VERSION_STRING MATCHES "MPICH")
    set(SCENEBENCH_MPI_FLAVOUR mpich)
  else()
    # Cross-compiled, the library cannot be asked: the launcher's real name tells.
    get_filename_component(launcher "${MPIEXEC_EXECUTABLE}" REALPATH)
    if(launcher MATCHES "openmpi|orterun|prterun")
      set(SCENEBENCH_MPI_FLAVOUR openmpi)
    elseif(launcher MATCHES "mpich|hydra")
      set(SCENEBENCH_MPI_FLAVOUR mpich)
    else()
      set(SCENEBENCH_MPI_FLAVOUR other)
    endif()
  endif()
  string(REGEX REPLACE "[,\n].*" "" library "${MPI_CXX_LIBRARY_VERSION_STRING}")
  string(REGEX REPLACE "[ \t]+" " " library "${library}")
  if(NOT library OR library STREQUAL "NOTFOUND")
    set(library "${SCENEBENCH_MPI_FLAVOUR} MPI ${MPI_CXX_VERSION}")
  endif()
  message(STATUS "scenebench-mpi: ${library}, started by ${MPIEXEC_EXECUTABLE}")
  if(SCENEBENCH_MPI AND NOT SCENEBENCH_MPI_FLAVOUR STREQUAL SCENEBENCH_MPI)
    message(FATAL_ERROR "SCENEBENCH_MPI=${SCENEBENCH_MPI}, but the MPI found is ${library}: "
                        "configure a new build folder")
  endif()
endif()
