kb_add_fuzzer(exif
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exif_fuzz.cpp
  DEPS kb_sorter)
