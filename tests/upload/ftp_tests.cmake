# The FTP/FTPS session, the progress reader and the upload commands.
kb_add_test(upload_progress_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/progress_reader_test.cpp
  DEPS kb_upload)

kb_add_test(upload_ftp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftp_session_test.cpp ${CMAKE_CURRENT_LIST_DIR}/upload_commands_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300 RUN_SERIAL FALSE)
