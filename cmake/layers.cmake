# One library a folder, linked in the layers' order (CONTRIBUTING.md).
#
# velmora_layer(TARGET FOLDER): TARGET's headers are included as
# "FOLDER/name.h", by its own sources and by whatever links it, and no other
# folder of the tree is in sight: the compiler keeps a layer from including a
# layer it does not link. Each layer's include root holds one link, to its own
# folder.
function(velmora_layer target folder)
  string(REPLACE "/" "_" name "${folder}")
  set(root "${CMAKE_BINARY_DIR}/layers/${name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT EXISTS "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()

# The instruction sets that the passes and the vector rows are built for, one
# line a set: its suffix, its widest step in values and its compiler flags. A
# new set is one line here, one in kernels/passes.h and its kernels.
set(VELMORA_ISAS
  "SSE2|8|$<$<BOOL:${VELMORA_X86_32}>:-msse2>"
  "AVX2|16|-mavx2")

# velmora_isa_sources(TARGET SOURCE...): the sources compiled once per set,
# into TARGET, each set's symbols in a namespace of its own.
function(velmora_isa_sources target)
  foreach(isa IN LISTS VELMORA_ISAS)
    string(REPLACE "|" ";" fields "${isa}")
    list(POP_FRONT fields suffix step)
    string(TOLOWER ${suffix} name)
    set(objects ${target}_${name})
    add_library(${objects} OBJECT ${ARGN})
    target_compile_definitions(${objects} PRIVATE
      VELMORA_SET=${suffix} VELMORA_SET_NAMESPACE=${name} VELMORA_WIDEST_STEP=${step})
    target_compile_options(${objects} PRIVATE
      ${fields} ${VELMORA_KERNEL_FLAGS} ${VELMORA_PLUGIN_FLAGS} -Wno-ignored-attributes)
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_link_libraries(${target} PRIVATE ${objects})
    set_property(GLOBAL APPEND PROPERTY VELMORA_PRODUCT_CODE ${objects})
  endforeach()
endfunction()

# A plug-in's module, of its code (an object library: all of it goes in, the
# exports with it).
function(velmora_module target code)
  target_link_libraries(${target} PRIVATE ${code})
  set_target_properties(${target} PROPERTIES PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
