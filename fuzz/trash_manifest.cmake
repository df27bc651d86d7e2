kb_add_fuzzer(trash_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trash_manifest_fuzz.cpp
  DEPS kb_storage)
