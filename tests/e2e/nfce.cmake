# Included from tests/CMakeLists.txt:
#   include(e2e/nfce.cmake)
# The counter's NFC-e API on the real terminal, over HTTP and gRPC.
dv_test(e2e_nfce_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfce_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_dao_sqlite_json dv_sync_device nfe_proto_grpc gRPC::grpc++ nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_nfce_test)
  add_dependencies(e2e_nfce_test dorvesta fakecloud)
endif()

# Offline emission, numbering alignment, the company certificate and the DANFCE.
dv_test(e2e_nfce_emissao_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfce_emissao_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_sync_device dv_dfeutil dv_dfe_qrcode dv_pfx_testing dv_nfexml_testing nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_nfce_emissao_test)
  add_dependencies(e2e_nfce_emissao_test dorvesta fakecloud)
endif()

# A closed sale's NFC-e: emission from the sale, its print, refusals and upload.
dv_test(e2e_nfce_venda_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfce_venda_test.cpp
  DEPS dv_test_support dv_fakecloud_testing dv_db dv_sync_device dv_dfeutil dv_dfe_qrcode dv_pfx_testing dv_nfexml_testing nlohmann_json::nlohmann_json
  LABELS e2e)
if(TARGET e2e_nfce_venda_test)
  add_dependencies(e2e_nfce_venda_test dorvesta fakecloud)
endif()
