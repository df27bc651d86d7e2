# connect_ftp and upload_file_ftp against scripted FTP peers that misbehave.
kb_add_test(upload_hostile_peer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_peer_test.cpp
  DEPS kb_upload
  PROPERTIES TIMEOUT 180)
