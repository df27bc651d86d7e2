kb_add_fuzzer(minisign
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minisign_fuzz.cpp
  DEPS kb_updater)
