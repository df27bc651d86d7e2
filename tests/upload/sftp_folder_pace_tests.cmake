# A folder over SFTP at the pace of a slow link (a network namespace with a
# token bucket on its loopback; root) and of a speed limit.
kb_add_test(sftp_folder_pace_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_folder_pace_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300)
