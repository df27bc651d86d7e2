# Remote listing, downloads and remote file operations; the listing parser.
kb_add_test(upload_listing_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/listing_parser_test.cpp
  DEPS kb_upload)

kb_add_test(upload_remote_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remote_files_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300)

kb_add_test(sftp_remote_files_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_remote_files_test.cpp
  DEPS kb_upload
  PROPERTIES TIMEOUT 300)
