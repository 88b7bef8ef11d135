# Included from tests/CMakeLists.txt:
#   include(e2e/login.cmake)
# Local login against the stand-in cloud; walks every service schema's routes.
dv_test(e2e_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db googleapis_proto OpenSSL::Crypto
       nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_login_test)
  # The top schemas bring every schema they import into the pool.
  dv_link_schemas(e2e_login_test auth_proto sync_proto sequencial_proto)
  add_dependencies(e2e_login_test dorvesta fakecloud)
endif()
