# Included from tests/CMakeLists.txt:
#   include(e2e/estoque.cmake)
# Product, batch and serial routes of the real terminal: gateway only.
dv_test(e2e_estoque_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/estoque_test.cpp
  DEPS dv_test_support dv_fakecloud_testing produto_proto_grpc gRPC::grpc++ nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_estoque_test)
  add_dependencies(e2e_estoque_test dorvesta fakecloud)
endif()
