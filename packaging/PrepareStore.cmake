# Makes, beside an installed store, what the program would otherwise make at
# its first start: the search index and the ranks of every column
# (`quorvane-cli index STORE --beside --ranks`, which names them as the
# program looks for them), left read-only as the store is. Run by
# `cmake --install` when QUORVANE_DATABASE is set, so the .deb ships them
# too; or by hand on an installed store:
#   cmake -DPREPARE_CLI=<quorvane-cli> -DPREPARE_STORE=<store> \
#         -DPREPARE_CACHE=<scratch folder> -P PrepareStore.cmake
# PREPARE_CACHE takes the record of the store's check, which the command
# leaves in a cache folder: not the packager's own.

foreach(variable PREPARE_CLI PREPARE_STORE PREPARE_CACHE)
  if(NOT ${variable})
    message(FATAL_ERROR "PrepareStore.cmake: ${variable} is not set")
  endif()
endforeach()

message(STATUS "Preparing: ${PREPARE_STORE}.quorvane-index and the ranks of its columns")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${PREPARE_CACHE}
          ${PREPARE_CLI} index ${PREPARE_STORE} --beside --ranks
  RESULT_VARIABLE prepare_status)
if(NOT prepare_status EQUAL 0)
  message(FATAL_ERROR "quorvane-cli index could not prepare ${PREPARE_STORE}")
endif()

# Every file beside the store named after it: its index and its ranks.
get_filename_component(prepare_dir ${PREPARE_STORE} DIRECTORY)
get_filename_component(prepare_name ${PREPARE_STORE} NAME)
file(GLOB prepare_entries RELATIVE ${prepare_dir} LIST_DIRECTORIES false ${prepare_dir}/*)
set(prepare_made)
foreach(entry IN LISTS prepare_entries)
  string(FIND "${entry}" "${prepare_name}." at)
  if(at EQUAL 0 AND entry MATCHES "\\.quorvane-(index|ranks)$")
    list(APPEND prepare_made ${prepare_dir}/${entry})
  endif()
endforeach()
file(CHMOD ${prepare_made} FILE_PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
# Listed with what the install wrote, so that they go with it.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${prepare_made})
