kb_add_fuzzer(token_file
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_file.cpp
  DEPS kb_calendar_availability)
