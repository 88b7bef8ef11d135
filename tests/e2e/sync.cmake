# Included from tests/CMakeLists.txt.
add_executable(sync_crash_driver ${CMAKE_CURRENT_LIST_DIR}/sync_crash_driver.cpp)
target_link_libraries(sync_crash_driver PRIVATE dv_sync_device)
dv_use_pch(sync_crash_driver terminal)
set_target_properties(sync_crash_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

dv_test(e2e_sync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_sync_device nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_sync_test)
  add_dependencies(e2e_sync_test dorvesta fakecloud sync_crash_driver)
endif()

option(DV_CRASH_LOOP_LONG "Register the long crash loop (many SIGKILL rounds) as the test sync_crash_long" OFF)
if(DV_CRASH_LOOP_LONG AND TARGET e2e_sync_test)
  add_test(NAME sync_crash_long
           COMMAND e2e_tests --gtest_filter=SyncCrashTest.*)
  set_tests_properties(sync_crash_long PROPERTIES ENVIRONMENT "DV_CRASH_ROUNDS=80" TIMEOUT 3600 LABELS "crash-long")
endif()

# Registration, authorization, the panel "Este caixa" and the restart.
# A second terminal as a client of the first, both on loopback.
dv_test(e2e_painel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/painel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/caixa_cliente_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_sync_device dv_requests_testing nlohmann_json::nlohmann_json absl::time
       OpenSSL::Crypto dv_dfeutil dv_dfe_qrcode dv_pfx_testing dv_nfexml_testing
  LABELS e2e)
if(TARGET e2e_painel_test)
  add_dependencies(e2e_painel_test dorvesta fakecloud)
endif()
