# The record of unfinished uploads on its own, against real files.
kb_add_test(upload_unfinished_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unfinished_uploads_test.cpp
  DEPS kb_upload
  PROPERTIES TIMEOUT 120)

# A second copy of the program on the same record: it connects, runs one
# upload and is killed by the test while its writes are out.
add_executable(kb_upload_engine_child ${CMAKE_CURRENT_LIST_DIR}/upload_engine_child.cpp)
target_link_libraries(kb_upload_engine_child PRIVATE kb_test_support kb_upload)

# The upload engine with the record, against a real sshd, with copies of the
# program killed and run side by side.
kb_add_test(upload_unfinished_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/unfinished_engine_test.cpp
  DEPS kb_upload OpenSSL::Crypto
  PROPERTIES TIMEOUT 300)
add_dependencies(upload_unfinished_engine_tests kb_upload_engine_child kb_write_fault_shim)
target_compile_definitions(upload_unfinished_engine_tests PRIVATE
  KB_WRITE_FAULT_SHIM="$<TARGET_FILE:kb_write_fault_shim>"
  KB_UPLOAD_ENGINE_CHILD="$<TARGET_FILE:kb_upload_engine_child>")
