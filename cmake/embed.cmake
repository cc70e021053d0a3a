# larkscrib_embed_text(<target> <symbol> <file>): compiles <file>'s bytes into <target> as
#   extern const std::string_view <symbol>;  (namespace larkscrib::embedded)
# The file is re-embedded whenever it changes. The rule that generates the source lives in the
# caller's directory; a target made in another directory (larkscrib_core from a module folder)
# gets the compiled object through a small object library of the caller's directory. Such a
# target must not itself be an object library.
function(larkscrib_embed_text target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  get_target_property(target_dir ${target} SOURCE_DIR)
  if(target_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    target_sources(${target} PRIVATE ${out})
  else()
    add_library(larkscrib_embedded_${symbol} OBJECT ${out})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:larkscrib_embedded_${symbol}>)
  endif()
endfunction()
