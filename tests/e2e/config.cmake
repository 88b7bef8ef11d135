# Included from tests/CMakeLists.txt: the company configuration on the real
# terminal against the stand-in cloud.
dv_test(e2e_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_sync_device googleapis_proto nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_config_test)
  add_dependencies(e2e_config_test dorvesta fakecloud)
endif()
