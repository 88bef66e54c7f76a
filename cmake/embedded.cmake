# add_embedded_library(TARGET INPUT NAME NAMESPACE): a static library whose one source holds the
# bytes of the built file INPUT as `std::span<const std::uint8_t> NAMESPACE::NAME()`.
function(add_embedded_library target input name namespace)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_image.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${source} -DNAME=${name} -DNAMESPACE=${namespace}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    VERBATIM)
  add_library(${target} STATIC ${source})
endfunction()
