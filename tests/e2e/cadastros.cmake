# Included from tests/CMakeLists.txt.
# The device's registries (people, products) of the real terminal, synced
# from the stand-in cloud.
dv_test(e2e_cadastros_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cadastros_test.cpp
  DEPS dv_test_support dv_fakecloud_testing produto_proto nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_cadastros_test)
  add_dependencies(e2e_cadastros_test dorvesta fakecloud)
endif()
# The forecourt with the stand-in agent: pairing, the live state, fuellings
# and their sales, with a crash test (a short loop here; the long one with
# -DDV_CRASH_LOOP_LONG=ON as the test "pista_crash_long").
dv_test(e2e_pista_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pista_test.cpp
  DEPS dv_test_support dv_fakecloud_testing posto_proto gRPC::grpc++ nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_pista_test)
  add_dependencies(e2e_pista_test dorvesta fakecloud)
  if(DV_CRASH_LOOP_LONG)
    add_test(NAME pista_crash_long COMMAND e2e_tests
      --gtest_filter=PistaE2eTest.CrashesNeverLeaveAClosedSalesFuellingUnsold)
    set_tests_properties(pista_crash_long PROPERTIES ENVIRONMENT "DV_CRASH_ROUNDS=60" TIMEOUT 3600 LABELS "crash-long")
  endif()
endif()
