// The note's JSON form is what the cloud's NFS-e service reads and writes:
// keys in declaration order (numbers were added out of order), zero values
// left out, and a reader that forgives unknown keys and enum names but not a
// value of the wrong type.
#include "pb/apps/dfe/nfse/nfse_json.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.h"
#include "pb/testing/json_text.h"
#include "pb/testing/kitchen_sink.h"

namespace {

using dv::schematest::ReadFile;
namespace fs = std::filesystem;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using ojson = nlohmann::ordered_json;

// Uses EXPECT because a fatal assertion cannot leave a function that returns a value. A failure is
// recorded and gives "", which is never valid JSON.
std::string Write(const nfse::Nfse& n) {
  auto text = dv::nfse::MarshalJSON(n);
  EXPECT_TRUE(text.ok()) << text.status();
  return text.ok() ? *text : "";
}

// Depends on ordered_json, which keeps keys as the text has them; the plain nlohmann::json sorts
// them by name and would hide a wrong order.
std::vector<std::string> Keys(const ojson& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Every object of the text lists the set fields of its message by JSON name,
// in declaration order, down the whole tree.
void ExpectDeclarationOrder(const Message& m, const ojson& obj, const std::string& path) {
  const Descriptor* d = m.GetDescriptor();
  // Well-known types such as Timestamp have their own JSON form, a string in that case, so there
  // are no field keys to compare.
  if (d->file()->package() == "google.protobuf") return;
  const auto* r = m.GetReflection();
  std::vector<std::string> want;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Reflection allows HasField only on singular fields; a repeated one counts as set when it has
    // at least one element.
    const bool set = f->is_repeated() ? r->FieldSize(m, f) > 0 : r->HasField(m, f);
    if (!set) continue;
    want.push_back(f->json_name());
    // Scalars and enums have nothing below them. A map is written as an object keyed by its
    // entries, not as an array, so the descent leaves it out.
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_map()) continue;
    const ojson& v = obj.at(f->json_name());
    if (f->is_repeated()) {
      // Element k of the field is matched with element k of the JSON array.
      for (int k = 0; k < r->FieldSize(m, f); ++k)
        ExpectDeclarationOrder(r->GetRepeatedMessage(m, f, k), v.at(k),
                               path + "." + f->json_name());
    } else {
      ExpectDeclarationOrder(r->GetMessage(m, f), v, path + "." + f->json_name());
    }
  }
  // Whole lists are compared, so a missing or extra key fails as well as a misplaced one. The
  // path, such as "nfse.servicos", tells which level differs.
  EXPECT_EQ(Keys(obj), want) << path;
}

// A key that is absent gives the number of keys, one past the last valid position.
size_t Position(const ojson& obj, const std::string& key) {
  const auto keys = Keys(obj);
  return std::find(keys.begin(), keys.end(), key) - keys.begin();
}

TEST(NfseJson, KitchenSinkRoundTripsWithKeysInDeclarationOrder) {
  nfse::Nfse note;
  dv::schematest::FillEverything(&note);
  std::vector<const FieldDescriptor*> set;
  note.GetReflection()->ListFields(note, &set);
  // ListFields returns only the fields that are set. Equal counts prove the note is full; a field
  // left empty would otherwise drop out of the order check unnoticed.
  ASSERT_EQ(static_cast<int>(set.size()), nfse::Nfse::descriptor()->field_count());
  ASSERT_TRUE(note.has_ibscbs() && note.ibscbs().bens_moveis_size() == 1 &&
              note.ibscbs().has_valores());

  const std::string text = Write(note);
  const ojson doc = ojson::parse(text);
  ExpectDeclarationOrder(note, doc, "nfse");
  // The places where declaration and number order part.
  EXPECT_EQ(Position(doc, "regApTribSn"), Position(doc, "regimeEspecial") + 1);
  EXPECT_LT(Position(doc, "aliquotaSimplesNacional"), Position(doc, "impostos"));
  EXPECT_LT(Position(doc, "descontoGeral"), Position(doc, "impostos"));
  EXPECT_LT(Position(doc, "notaSubstituida"), Position(doc, "municipioIncidencia"));
  EXPECT_EQ(Keys(doc).back(), "eventos");
  EXPECT_EQ(Position(doc, "ibscbs") + 1, Position(doc, "eventos"));
  EXPECT_LT(Position(doc["ibscbs"], "bensMoveis"), Position(doc["ibscbs"], "valores"));
  const ojson& line = doc["servicos"][0];
  EXPECT_EQ(Position(line, "codigoTributacaoNacional"), Position(line, "codigoServico") + 1);
  EXPECT_EQ(Position(line, "descricaoServico"), Position(line, "codigoNbs") + 1);
  // This field is a bool despite its name, so the text holds true and not a number.
  EXPECT_EQ(doc["numeroNotaSubstituta"], true);

  nfse::Nfse back;
  ASSERT_TRUE(dv::nfse::UnmarshalJSON(text, &back).ok());
  std::string diff;
  MessageDifferencer differ;
  // The report target has to be set before Compare, which fills it with the differences.
  differ.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differ.Compare(note, back)) << diff;
  // Writing the note again must give the same text, which also covers key order and number format,
  // neither of which a message comparison sees.
  EXPECT_EQ(Write(back), text);
}

TEST(NfseJson, Writing) {
  struct Case {
    const char* name;
    std::function<void(nfse::Nfse&)> fill;
    const char* want;  // exact text
  };
  const std::vector<Case> cases = {
      {"empty note", [](nfse::Nfse&) {}, "{}"},
      {"only an id", [](nfse::Nfse& n) { n.set_id("n1"); }, R"({"id":"n1"})"},
      {"homologation and the unspecified situation write no key",
       [](nfse::Nfse& n) {
         n.set_id("n1");
         // AMBIENTE_HOMOLOGACAO is value 0, so a note set to it reads the same as one where the
         // environment was never set.
         n.set_ambiente(nfse::AMBIENTE_HOMOLOGACAO);
         n.set_situacao(nfse::SITUACAO_NAO_ESPECIFICADA);
       },
       R"({"id":"n1"})"},
      {"enums by name, unlisted numbers as numbers",
       [](nfse::Nfse& n) {
         // 8 is not listed in the enum. The message keeps it all the same, and with no name to
         // write, the number goes out.
         n.set_situacao(static_cast<nfse::Situacao>(8));
         n.set_ambiente(nfse::AMBIENTE_PRODUCAO);
       },
       R"({"situacao":8,"ambiente":"AMBIENTE_PRODUCAO"})"},
      {"timestamps in UTC, declaration order inside groups",
       [](nfse::Nfse& n) {
         // 1767225600 / 86400 is exactly 20454 days, hence the midnight in the expected text.
         n.mutable_data_competencia()->set_seconds(1767225600);
         auto* s = n.add_servicos();
         // The setters run in the reverse of the expected key order, and total is set after the
         // line yet written before it: the order comes from the schema, not from the calls.
         s->set_descricao_servico("CONSULTORIA");
         s->set_codigo_nbs("1.1502");
         s->set_codigo_servico("17.01");
         n.set_total(150.5);
       },
       R"({"dataCompetencia":"2026-01-01T00:00:00Z","total":150.5,)"
       R"("servicos":[{"codigoServico":"17.01","codigoNbs":"1.1502","descricaoServico":"CONSULTORIA"}]})"},
  };
  for (const auto& c : cases) {
    nfse::Nfse n;
    c.fill(n);
    EXPECT_EQ(Write(n), c.want) << c.name;
  }
}

TEST(NfseJson, ReadingClearsForgivesAndFailsOnWrongTypes) {
  const fs::path log_file =
      fs::temp_directory_path() / ("dv_nfse_json_" + std::to_string(::getpid()) + ".log");
  fs::remove(log_file);
  dv::log::SetFile(log_file.string());

  // Each input is read into a full note and, if accepted, written back; comparing the text shows
  // both what was read and what was cleared.
  struct Case {
    const char* input;
    bool ok;
    const char* after;  // the note written back; empty when reading fails
  };
  // The reader also takes the schema's own field names and enum numbers: reg_ap_trib_sn with 1
  // comes back as regApTribSn with the enum's name. A quoted number is converted, "12.5" to 12.5,
  // but "abc" fails, and 1 is not accepted for a bool.
  const std::vector<Case> cases = {
      {"{}", true, "{}"},
      {R"({"campoNovo":{"x":1}})", true, "{}"},
      {R"({"id":"n1","situacao":"SITUACAO_QUE_NAO_EXISTE"})", true, R"({"id":"n1"})"},
      {R"({"situacao":8})", true, R"({"situacao":8})"},
      {R"({"situacao":"SITUACAO_PROCESSANDO","reg_ap_trib_sn":1})", true,
       R"({"situacao":"SITUACAO_PROCESSANDO","regApTribSn":"REGIME_APURACAO_SN_COMPLETO"})"},
      {R"({"numeroNotaSubstituta":true})", true, R"({"numeroNotaSubstituta":true})"},
      {R"({"total":"12.5"})", true, R"({"total":12.5})"},
      {R"({"total":"abc"})", false, ""},
      {R"({"numeroNotaSubstituta":1})", false, ""},
      {R"({"id":)", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    nfse::Nfse n;
    // Starting from a full note proves the replacement: "{}" must leave nothing of the old
    // content.
    dv::schematest::FillEverything(&n);
    const absl::Status st = dv::nfse::UnmarshalJSON(c.input, &n);
    EXPECT_EQ(st.ok(), c.ok) << st;
    // After a failed read the note's content is not checked, so callers should not count on it.
    if (c.ok) {
      EXPECT_EQ(Write(n), c.after);
    }
  }
  dv::log::Flush();
  dv::log::SetFile("");
  const std::string log = ReadFile(log_file);
  fs::remove(log_file);
  for (const char* input : {R"({"total":"abc"})", R"({"numeroNotaSubstituta":1})"}) {
    // FormatLine quotes the input just as the log does. The part before " data=" is cut off
    // because the real line has the error text between the message and the data.
    const std::string data = dv::log::FormatLine("Erro ao deserializar JSON", {{"data", input}});
    EXPECT_NE(log.find(data.substr(data.find(" data="))), std::string::npos) << input << "\n"
                                                                             << log;
  }
  EXPECT_NE(log.find("error Erro ao deserializar JSON error="), std::string::npos) << log;
}

}  // namespace
