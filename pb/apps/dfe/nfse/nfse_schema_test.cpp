// The NFS-e record travels between the sales adapter and the cloud's NFS-e
// service, which reads it with its own copy of the schema: a wrong number,
// JSON name, type, rule or route silently loses data. These tests hold the
// compiled schema to reference tables kept as test data.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "apps/dfe/nfse/nfse.pb.h"
#include "pb/testing/descriptor_table.h"
#include "tests/support/paths.h"

namespace {

using dv::schematest::SchemaData;
using google::protobuf::FileDescriptor;

// Any message of the schema leads to its file descriptor; the tests below start from here.
const FileDescriptor* NfseFile() { return nfse::Nfse::descriptor()->file(); }

// Each comparison returns a list of differences and ADD_FAILURE does not stop the test, so one run
// reports everything that departs from the tables.
TEST(NfseSchema, MatchesReferenceTablesBothWays) {
  for (const auto& e : dv::schematest::CompareFieldTable(
           {NfseFile()}, SchemaData("dfe/nfse/testdata/nfse_fields.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareEnumTable(
           {NfseFile()}, SchemaData("dfe/nfse/testdata/nfse_enums.tsv")))
    ADD_FAILURE() << e;
  for (const auto& e : dv::schematest::CompareMessageOptions(
           {NfseFile()}, SchemaData("dfe/nfse/testdata/nfse_messages.tsv")))
    ADD_FAILURE() << e;
  // Fatal, because service(0) on the next lines needs a service to exist.
  ASSERT_EQ(NfseFile()->service_count(), 1);
  for (const auto& e : dv::schematest::CompareRouteTable(
           NfseFile()->service(0), SchemaData("dfe/nfse/testdata/nfse_routes.tsv")))
    ADD_FAILURE() << e;
  // Nested messages count too: 63 are declared at the top level of the file and the other 34 sit
  // inside them. The fixed totals also catch a message added to the schema and to its table
  // together.
  EXPECT_EQ(dv::schematest::CountMessages({NfseFile()}), 97);
  // The 15 top-level enums plus CodigoConsultaLote, which is nested in a message.
  EXPECT_EQ(dv::schematest::CountEnums({NfseFile()}), 16);
  // Fields of the note itself; those of its nested groups are not in this number.
  EXPECT_EQ(nfse::Nfse::descriptor()->field_count(), 56);
  EXPECT_EQ(NfseFile()->extension_count(), 0);
}

TEST(NfseSchema, FileImportsAndServiceName) {
  // The path under which the file was compiled. Other schema files import it by this exact text,
  // so moving the file changes its identity in the descriptor pool.
  EXPECT_EQ(NfseFile()->name(), "apps/dfe/nfse/nfse.proto");
  // The package is the prefix of the full names, and so of the service's method paths.
  EXPECT_EQ(NfseFile()->package(), "nfse");
  // In the order of the import lines, since dependency(i) goes by position. Reordering the imports
  // fails the test even when the set stays the same.
  const std::vector<std::string> imports = {"apps/dfe/emitente/emitente.proto",
                                            "common/metadata/metadata.proto",
                                            "plugins/service/service.proto",
                                            "plugins/validate/validate.proto",
                                            "filter/filter.proto",
                                            "apps/report/report.proto",
                                            "google/api/annotations.proto",
                                            "google/api/field_behavior.proto",
                                            "google/protobuf/timestamp.proto"};
  // Fatal, so that the loop never indexes past the end of the expected list.
  ASSERT_EQ(NfseFile()->dependency_count(), static_cast<int>(imports.size()));
  for (int i = 0; i < NfseFile()->dependency_count(); ++i)
    EXPECT_EQ(NfseFile()->dependency(i)->name(), imports[i]);
  // gRPC builds the method path from this name, as in /nfse.NfseService/Get; a rename would leave
  // existing callers without a method.
  EXPECT_EQ(NfseFile()->service(0)->full_name(), "nfse.NfseService");
  // The same 25 operations that the client has to offer.
  EXPECT_EQ(NfseFile()->service(0)->method_count(), 25);
  // The issuer must be the shared message of the imported schema, not a copy declared inside this
  // package.
  EXPECT_EQ(nfse::Nfse::descriptor()->FindFieldByName("emitente")->message_type()->full_name(),
            "dfe.Emitente");
}

// The place of each message and enum in the file is part of the contract
// (legacy descriptor paths): GetNfseResponse is message 46, after the
// service-line messages, and CodigoConsultaLote sits in message 21.
TEST(NfseSchema, DeclarationOrderOfMessagesAndEnums) {
  // A name's place in this list, counted from 0, is its index in the file: EmitirNfseRequest is
  // 14. A message inserted before Nfse would push GetNfseResponse from 46 to 47, while one added
  // at the end moves nothing.
  const std::vector<std::string> messages = {"ExplainRejectionRequest",
                                             "ExplainRejectionResponse",
                                             "GetCidadesSuportadasRequest",
                                             "CidadeSuportada",
                                             "GetCidadesSuportadasResponse",
                                             "Tomador",
                                             "Intermediario",
                                             "EnderecoSimples",
                                             "Servico",
                                             "MunicipioIncidencia",
                                             "EventoNfse",
                                             "NotaSubstituta",
                                             "NotaSubstituida",
                                             "Nfse",
                                             "EmitirNfseRequest",
                                             "EmitirNfseResponse",
                                             "CancelarNfseRequest",
                                             "CancelarNfseResponse",
                                             "SubstituirNfseRequest",
                                             "SubstituirNfseResponse",
                                             "ConsultarLoteRequest",
                                             "ConsultarLoteResponse",
                                             "ConsultaNfseRequest",
                                             "ConsultaNfseResponse",
                                             "CreateNfseRequest",
                                             "CreateNfseResponse",
                                             "UpdateNfseRequest",
                                             "UpdateNfseResponse",
                                             "DeleteNfseRequest",
                                             "DeleteNfseResponse",
                                             "CloneNfseRequest",
                                             "CloneNfseResponse",
                                             "ListNfseRequest",
                                             "ListNfseResponse",
                                             "GetNfseRequest",
                                             "ImprimeDanfseRequest",
                                             "ImprimeDanfseResponse",
                                             "EnviaXmlNfseRequest",
                                             "EnviaXmlNfseResponse",
                                             "EnvioWhatsappWebNfse",
                                             "AddServicoRequest",
                                             "AddServicoResponse",
                                             "UpdateServicoRequest",
                                             "UpdateServicoResponse",
                                             "DeleteServicoRequest",
                                             "DeleteServicoResponse",
                                             "GetNfseResponse",
                                             "GetDownloadLinkXmlRequest",
                                             "GetDownloadLinkXmlResponse",
                                             "AbreLinkDownloadRequest",
                                             "AbreLinkDownloadResponse",
                                             "NfseLinkDownload",
                                             "ArquivoLinkDownload",
                                             "RegistraEventoDownloadRequest",
                                             "RegistraEventoDownloadResponse",
                                             "ReportRequest",
                                             "ReportResponse",
                                             "DownloadXmlCompetenciaRequest",
                                             "DownloadXmlCompetenciaResponse",
                                             "EnviaXmlCompetenciaRequest",
                                             "EnviaXmlCompetenciaResponse",
                                             "ImportaXmlRequest",
                                             "ImportaXmlResponse"};
  // Checked before the loop, which uses the same index on both sides. It also catches a message
  // appended to the file, which no comparison by position would show.
  ASSERT_EQ(NfseFile()->message_type_count(), static_cast<int>(messages.size()));
  // After an insertion or a removal the later positions tend to fail as well; the first index
  // reported is where the order changed.
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(NfseFile()->message_type(static_cast<int>(i))->name(), messages[i])
        << "message " << i;

  // Only enums declared directly in the file. One nested in a message has its index within that
  // message and is checked separately below.
  const std::vector<std::string> enums = {"Situacao",
                                          "Ambiente",
                                          "NaturezaDaOperacao",
                                          "RegimeEspecial",
                                          "CodigoCancelamento",
                                          "RegimeApuracaoSN",
                                          "ExigibilidadeISS",
                                          "TipoOperacaoRejeicao",
                                          "TipoEventoNfse",
                                          "Events",
                                          "CodigoMotivoSubstituicao",
                                          "CanalEnvioNfse",
                                          "TipoDownload",
                                          "FormatoXmlCompetencia",
                                          "ImportaXmlModoAtualizacao"};
  // As with the messages, the count keeps the index within range and notices an enum added at the
  // end.
  ASSERT_EQ(NfseFile()->enum_type_count(), static_cast<int>(enums.size()));
  for (size_t i = 0; i < enums.size(); ++i)
    EXPECT_EQ(NfseFile()->enum_type(static_cast<int>(i))->name(), enums[i]) << "enum " << i;
  // Index 21 is ConsultarLoteResponse; its first nested message is Mensagens, whose first enum is
  // the one expected. Comparing pointers is enough, because the generated pool holds a single
  // descriptor for each type.
  EXPECT_EQ(NfseFile()->message_type(21)->nested_type(0)->enum_type(0),
            nfse::ConsultarLoteResponse::Mensagens::CodigoConsultaLote_descriptor());
  // In the schema, nesting is written with dots; this full name is what identifies the type to
  // other readers of the descriptor.
  EXPECT_EQ(nfse::ConsultarLoteResponse::Mensagens::descriptor()->full_name(),
            "nfse.ConsultarLoteResponse.Mensagens");
}

TEST(NfseSchema, EnumNames) {
  // Both sides are text, so that names and numbers can share one table.
  struct Case {
    std::string got, want;
  };
  // The casts from 0 ask which name each enum gives its default, the value the JSON form leaves
  // out; a different name there would change the meaning of notes and requests that omit the
  // field. The last two cases go the other way and pin the number behind a name: 9 in both enums,
  // not the next free one.
  const std::vector<Case> cases = {
      {nfse::Situacao_Name(nfse::SITUACAO_AUTORIZADA), "SITUACAO_AUTORIZADA"},
      {nfse::Events_Name(nfse::EVENT_NFSE_SITUACAO_ALTERADA), "EVENT_NFSE_SITUACAO_ALTERADA"},
      {nfse::Ambiente_Name(static_cast<nfse::Ambiente>(0)), "AMBIENTE_HOMOLOGACAO"},
      {nfse::FormatoXmlCompetencia_Name(static_cast<nfse::FormatoXmlCompetencia>(0)),
       "FORMATO_XML_COMPETENCIA_ZIP"},
      {nfse::ImportaXmlModoAtualizacao_Name(static_cast<nfse::ImportaXmlModoAtualizacao>(0)),
       "IMPORTA_XML_MODO_NAO_SOBRESCREVER"},
      {std::to_string(nfse::CODIGO_CANCELAMENTO_OUTROS), "9"},
      {std::to_string(nfse::CODIGO_MOTIVO_SUBSTITUICAO_OUTROS), "9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Unlisted numbers have no name (the JSON form keeps them as numbers).
  EXPECT_EQ(nfse::Situacao_descriptor()->FindValueByNumber(8), nullptr);
}

}  // namespace
