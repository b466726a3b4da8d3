# Tables that the core needs, generated at build time from the build machine's system libraries.

# GBK / code page 936 conversion tables from the C library's iconv (see gbk_table_gen.cpp).
# The generator runs on the build machine; a cross build must provide a host-built generator.
set(TARVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
add_executable(tarvo_gbk_table_gen ${CMAKE_CURRENT_LIST_DIR}/gbk_table_gen.cpp)
add_custom_command(
  OUTPUT ${TARVO_GENERATED_DIR}/gbk_table.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVO_GENERATED_DIR}
  COMMAND tarvo_gbk_table_gen ${TARVO_GENERATED_DIR}/gbk_table.inc
  DEPENDS tarvo_gbk_table_gen
  COMMENT "Generating the GBK conversion table from iconv"
  VERBATIM)
target_sources(tarvo_core PRIVATE ${TARVO_GENERATED_DIR}/gbk_table.inc)
