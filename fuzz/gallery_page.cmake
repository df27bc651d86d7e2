kb_add_fuzzer(gallery_page
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gallery_page_fuzz.cpp
  DEPS kb_gallery)
