kb_add_fuzzer(video_query
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_query_fuzz.cpp
  DEPS kb_video_server)
