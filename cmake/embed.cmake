# larkscrib_embed_text(<target> <symbol> <file>): compiles <file>'s bytes into <target> as
#   extern const std::string_view <symbol>;  (namespace larkscrib::embedded)
# The file is re-embedded whenever it changes. Callable from any directory: the generated
# source is built by an object library in the caller's directory, where its rule lives.
function(larkscrib_embed_text target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
    VERBATIM)
  add_library(larkscrib_embedded_${symbol} OBJECT ${out})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:larkscrib_embedded_${symbol}>)
endfunction()
