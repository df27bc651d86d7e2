# upload_file_ftp and ftp_download against an SFTP server that tells lies no
# real server tells, behind a real sshd.
kb_add_test(scripted_sftp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scripted_sftp_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300)
add_dependencies(scripted_sftp_tests kb_scripted_sftp_server)
target_compile_definitions(scripted_sftp_tests PRIVATE
  KB_SCRIPTED_SFTP_SERVER="$<TARGET_FILE:kb_scripted_sftp_server>")
