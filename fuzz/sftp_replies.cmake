kb_add_fuzzer(sftp_replies
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_replies_fuzz.cpp
  DEPS kb_upload)
