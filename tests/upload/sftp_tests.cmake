# SFTP session suite. It builds the session from its own source so that other
# work in progress inside the upload module cannot break it.
add_library(kb_upload_sftp_session STATIC ${PROJECT_SOURCE_DIR}/src/upload/sftp_session.cpp
  ${PROJECT_SOURCE_DIR}/src/upload/sftp_write_window.cpp
  ${PROJECT_SOURCE_DIR}/src/upload/sftp_wire.cpp
  ${PROJECT_SOURCE_DIR}/src/upload/net.cpp ${PROJECT_SOURCE_DIR}/src/upload/ssh_cipher.cpp)
target_include_directories(kb_upload_sftp_session PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kb_upload_sftp_session PUBLIC kb_core PkgConfig::LIBSSH2 OpenSSL::SSL OpenSSL::Crypto)

kb_add_test(sftp_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_session_test.cpp
  DEPS kb_upload_sftp_session
  PROPERTIES TIMEOUT 120)

# connect_ftp and upload_file_ftp over SFTP, through the whole module.
kb_add_test(sftp_upload_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_upload_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300)
# Preloaded into an sshd of its own, to make the server refuse one write.
add_dependencies(sftp_upload_tests kb_write_fault_shim)
target_compile_definitions(sftp_upload_tests PRIVATE KB_WRITE_FAULT_SHIM="$<TARGET_FILE:kb_write_fault_shim>")

# The AES-CTR that SSH sessions are set up with.
kb_add_test(ssh_cipher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ssh_cipher_test.cpp
  DEPS kb_upload_sftp_session)

# The upload path's SFTP messages, against replies no server should send.
kb_add_test(sftp_wire_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sftp_wire_test.cpp
  DEPS kb_upload_sftp_session)
