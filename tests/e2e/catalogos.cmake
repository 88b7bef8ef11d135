# Included from tests/CMakeLists.txt:
#   include(e2e/catalogos.cmake)
# Payment methods, follow-up stages and tags of the real terminal, synced from the stand-in cloud.
dv_test(e2e_catalogos_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogos_test.cpp
  DEPS dv_test_support dv_fakecloud_testing googleapis_proto nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_catalogos_test)
  add_dependencies(e2e_catalogos_test dorvesta fakecloud)
endif()
