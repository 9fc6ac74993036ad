# qel_add_resources(TARGET [TYPE type] FILES...): embeds each file into TARGET's module as a
# resource named after the file (its name without the folder), of type RCDATA unless TYPE says
# otherwise. The module registers them at load; FindResourceA and qelGetResourceData find them.
set(QEL_EMBED_RESOURCES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QelEmbedResources.cmake)

function(qel_add_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 QEL "" "TYPE" "")
  set(type RCDATA)
  if(QEL_TYPE)
    set(type ${QEL_TYPE})
  endif()
  set(files "")
  foreach(file IN LISTS QEL_UNPARSED_ARGUMENTS)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "qel_add_resources(${target}): no files given")
  endif()
  # One generated source per call, so a target may embed several groups.
  get_property(count TARGET ${target} PROPERTY QEL_RESOURCE_GROUPS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR next "${count} + 1")
  set_property(TARGET ${target} PROPERTY QEL_RESOURCE_GROUPS ${next})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources_${count}.cpp)
  string(REPLACE ";" "|" packed "${files}")
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DTYPE=${type} -DFILES=${packed}
      -P ${QEL_EMBED_RESOURCES_SCRIPT}
    DEPENDS ${files} ${QEL_EMBED_RESOURCES_SCRIPT}
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
