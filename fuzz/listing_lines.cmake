kb_add_fuzzer(listing_lines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/listing_lines_fuzz.cpp
  DEPS kb_upload)
