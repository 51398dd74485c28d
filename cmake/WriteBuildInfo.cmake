# Run at build time (cmake -P): writes build_id.hpp and build_info.hpp for the
# configuration CONFIG into OUTPUT_DIR, from the inputs that the configuration
# wrote (INPUTS) and the templates in TEMPLATE_DIR. A header whose text is
# unchanged is left as it is, time stamp included.

include(${INPUTS})
string(TOUPPER "${CONFIG}" config)
set(SCENEBENCH_BUILD_TYPE "${CONFIG}")
set(SCENEBENCH_COMPILE_FLAGS "${FLAGS_${config}}")
set(SCENEBENCH_VERSION "${VERSION}")
set(SCENEBENCH_GIT_COMMIT "${GIT_COMMIT}")

set(digests "")
foreach(source IN LISTS SOURCES)
  file(SHA1 "${source}" digest)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
  string(APPEND digests "${name} ${digest}\n")
endforeach()
# What is built, and nothing else: not the commit, the time or the folders, so
# that the same sources with the same compiler and flags keep their id anywhere.
string(SHA1 SCENEBENCH_BUILD_ID
  "${COMPILER}\n${CONFIG}\n${SCENEBENCH_COMPILE_FLAGS}\n${KERNELS}\n${digests}")

configure_file(${TEMPLATE_DIR}/build_id.hpp.in ${OUTPUT_DIR}/build_id.hpp @ONLY)
configure_file(${TEMPLATE_DIR}/build_info.hpp.in ${OUTPUT_DIR}/build_info.hpp @ONLY)
