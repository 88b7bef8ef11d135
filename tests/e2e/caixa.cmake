# Included from tests/CMakeLists.txt:
#   include(e2e/caixa.cmake)
# The cash register on the real terminal: routes, refusals, queue rows that
# reach the stand-in cloud, nothing half-done, concurrent posts.
dv_test(e2e_caixa_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/caixa_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db googleapis_proto nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_caixa_test)
  add_dependencies(e2e_caixa_test dorvesta fakecloud)
endif()
