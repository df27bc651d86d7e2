# The record of unfinished uploads on its own, against real files.
kb_add_test(upload_unfinished_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unfinished_uploads_test.cpp
  DEPS kb_upload)
