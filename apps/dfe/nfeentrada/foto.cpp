// An incoming note from a photo: the AI reads the DANFE of an NF-e (only its
// key counts: the note is imported by key) or an NFC-e receipt (the note is
// built from the reading and checked against its key).
#include <cmath>
#include <nlohmann/json.hpp>

#include "absl/strings/str_format.h"
#include "absl/strings/strip.h"
#include "absl/time/civil_time.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "apps/dfe/nfe/calculo/calculo.h"
#include "apps/dfe/nfeentrada/entrada.h"
#include "integrations/ai/llm.h"
#include "models/app_context.h"
#include "number/number.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/checks.h"

namespace dv::nfeentrada {

using ::nfe::Nfe;
using nlohmann::json;

namespace {

// Counted in bytes of the image as received: 5 × 1024 × 1024.
constexpr size_t kMaxFoto = 5242880;

// The field names in this format are the ones Texto and Numero look up below. A name changed only
// here would be read as missing, which gives empty text or zero instead of an error.
constexpr char kPromptFoto[] =
    "Você lê a foto do DANFE de uma NF-e ou do cupom de uma NFC-e (nota fiscal de consumidor) de "
    "uma compra feita por uma empresa brasileira e responde somente com JSON neste formato:\n"
    R"({"chave":"","emitente":"","emissao":"AAAA-MM-DD HH:MM:SS","desconto":0,"total":0,"itens":[{"codigo":"","descricao":"","gtin":"","unidade":"UN","quantidade":1,"valor_unitario":0,"valor_total":0,"desconto":0}]})"
    "\n- \"chave\": os 44 dígitos da chave de acesso, sem espaços.\n"
    "- \"emitente\": a razão social de quem vendeu.\n"
    "- \"emissao\": a data e a hora de emissão.\n"
    "- \"desconto\": o desconto total do documento; \"total\": o valor total a pagar.\n"
    "- \"itens\": os itens na ordem do documento; \"codigo\" é o código do produto do emitente e "
    "\"gtin\" o código de barras (EAN) quando impresso.\n"
    "- Quantidades e valores com ponto decimal.\n"
    "Se for o DANFE de uma NF-e (modelo 55), basta a chave: deixe \"itens\" vazio.\n"
    "O que não aparecer na foto fica vazio ou zero. Não invente.";

// A missing field and a value that is not text both read as empty, so callers test only for empty.
std::string Texto(const json& o, const char* k) {
  auto it = o.find(k);
  if (it == o.end() || !it->is_string()) return "";
  return std::string(absl::StripAsciiWhitespace(it->get<std::string>()));
}

double Numero(const json& o, const char* k) {
  auto it = o.find(k);
  return it == o.end() ? 0 : llm::NumeroDoValor(*it);
}

}  // namespace

// The note of a receipt read from a photo, and the warnings for the user.
absl::StatusOr<std::pair<Nfe, std::vector<std::string>>> NfceLidaParaEntrada(
    const Context& ctx, std::string_view chave, const dfeutil::ChaveInfo& info, const json& lido,
    absl::Time agora) {
  std::string emissao = Texto(lido, "emissao");
  absl::CivilSecond cs;
  absl::CivilDay cd;
  std::optional<absl::CivilSecond> quando;
  std::string comT = emissao;
  // The prompt asks for a space between date and time, but ParseCivilTime wants a "T" there:
  // "2025-03-07 14:05:09" becomes "2025-03-07T14:05:09".
  if (comT.size() == 19 && comT[10] == ' ') comT[10] = 'T';
  if (comT.size() == 19 && absl::ParseCivilTime(comT, &cs)) {
    quando = cs;
  } else if (absl::ParseCivilTime(emissao, &cd)) {
    // A date without a time is accepted and counts as midnight.
    quando = absl::CivilSecond(cd);
  }
  // The key carries the year in two digits and the month, so 2025 is compared as 25. The day is
  // not in the key and cannot be checked here.
  if (!quando || quando->year() % 100 != info.Ano || quando->month() != info.Mes) {
    return absl::FailedPreconditionError(
        "A data de emissão não foi lida na foto ou não confere com a chave de acesso. Tire outra "
        "foto com a data nítida.");
  }
  // The printed time has no zone; it is taken as local time in the business zone.
  const absl::Time emitida = absl::FromCivil(*quando, timezone::BusinessZone());
  const models::AppContext app = models::GetAppContext(ctx);
  Nfe nota;
  types::SetTimestamp(agora, nota.mutable_created_at());
  types::SetTimestamp(agora, nota.mutable_updated_at());
  nota.set_user_id(app.UserId);
  nota.set_user_name(app.UserFullName);
  nota.set_chave(std::string(chave));
  nota.set_numero(static_cast<int32_t>(info.NNF));
  nota.set_serie(info.Serie);
  nota.set_tipo_ambiente("p");
  nota.set_finalidade_emissao("nor");
  nota.set_forma_emissao(info.TpEmis == "1" ? "nor" : "cont");
  types::SetTimestamp(emitida, nota.mutable_data_hora_emissao());
  types::SetTimestamp(emitida, nota.mutable_data_hora_saida());
  nota.mutable_pessoa()->set_nome(Texto(lido, "emitente"));
  // The seller's document and state come from the key, whose check digit was verified by the
  // caller; only the name depends on the reading.
  nota.mutable_pessoa()->set_cpfcnpj(info.CNPJ);
  nota.mutable_pessoa()->set_enduf(dfeutil::GetUF(info.CUF));

  std::vector<std::string> avisos;
  double subtotal = 0, descontosDosItens = 0;
  int posicao = 0;
  const auto itens = lido.find("itens");
  if (itens != lido.end() && itens->is_array()) {
    for (const json& li : *itens) {
      // Counted before any skip, so the number in a warning is the item's place in the list that
      // was read.
      ++posicao;
      if (!li.is_object()) continue;
      const double qtd = Numero(li, "quantidade");
      double unitario = Numero(li, "valor_unitario");
      double total = Numero(li, "valor_total");
      // A total that was not read is rebuilt from the unit price: 3 × 4.99 gives 14.97. This runs
      // before the check below, so one of the two values is enough.
      if (total <= 0) total = number::RoundFloat(qtd * unitario, 2);
      const std::string descricao = Texto(li, "descricao");
      if (qtd <= 0 || total <= 0 || descricao.empty()) {
        avisos.push_back(absl::StrFormat(
            "O item %d (%s) ficou de fora: a descrição, a quantidade ou o valor não foi lido.",
            posicao, descricao));
        continue;
      }
      // The reverse case: a total of 10.00 for 3 units gives 3.3333. The total stays as read and
      // is not recomputed from the rounded price.
      if (unitario <= 0) unitario = number::RoundFloat(total / qtd, 4);
      ::nfe::ItemModel item;
      item.set_id(str::Uuid());
      // Starting value, replaced further down when the photo gives a unit.
      item.set_un("UN");
      item.set_cfop("5102");
      auto* imp = item.mutable_impostos();
      // Each mutable call creates an empty tax group, so the group is present on the item although
      // no tax was read.
      imp->mutable_icms();
      imp->mutable_ipi();
      imp->mutable_pis();
      imp->mutable_cofins();
      item.set_produto_nome_nfe(descricao);
      item.set_codigo(Texto(li, "codigo"));
      std::string gtin;
      for (char c : Texto(li, "gtin"))
        if (c >= '0' && c <= '9') gtin += c;
      // A barcode that fails validation is dropped without a warning and the item still enters the
      // note.
      if (!gtin.empty() && validation::IsValidEan(gtin)) item.set_codigo_ean(gtin);
      // Without a seller's code the barcode takes its place; both stay empty when neither was
      // read.
      if (item.codigo().empty()) item.set_codigo(item.codigo_ean());
      if (const std::string un = Texto(li, "unidade"); !un.empty()) item.set_un(un);
      item.set_quantidade(qtd);
      item.set_valor_unitario(unitario);
      item.set_total(total);
      const double desconto = number::RoundFloat(Numero(li, "desconto"), 2);
      item.set_desconto_rateado(desconto);
      subtotal += total;
      descontosDosItens += desconto;
      *nota.add_produtos() = std::move(item);
    }
  }
  // Also reached when the list had entries but each of them was left out above.
  if (nota.produtos_size() == 0) {
    return absl::FailedPreconditionError(
        "Os itens do cupom não foram lidos. Tire outra foto com a lista de itens nítida.");
  }
  nota.set_subtotal(number::RoundFloat(subtotal, 2));
  // The larger value is used, not the sum, because the document's discount may already contain
  // those of the items: 5.00 on the document and 3.00 on the items give 5.00.
  nota.set_desconto_valor(
      number::RoundFloat(std::max(Numero(lido, "desconto"), descontosDosItens), 2));
  // The discount is spread over the items only when the document has more than the items explain,
  // such as 5.00 against 3.00. When they agree to the cent, the values read per item stay.
  if (nota.desconto_valor() - descontosDosItens > 0.009) nfe::RateiaValoresNosItens(nota);
  nota.set_total(number::RoundFloat(nota.subtotal() - nota.desconto_valor(), 2));
  const double lidoTotal = Numero(lido, "total");
  // Differences up to five cents are accepted, and the 1e-9 keeps binary rounding from refusing
  // exactly 0.05. A total that was not read is 0 and skips the comparison. A mismatch only warns;
  // the note is still returned.
  if (lidoTotal > 0 && std::abs(lidoTotal - nota.total()) > 0.05 + 1e-9) {
    avisos.push_back(absl::StrFormat(
        "A soma dos itens lidos (%s) não bate com o total do cupom (%s). Confira os itens no "
        "aceite.",
        number::FormatMoney(nota.total(), "BRL", 2), number::FormatMoney(lidoTotal, "BRL", 2)));
  }
  if (nota.pessoa().nome().empty())
    avisos.push_back("O nome do emitente não foi lido. Confira o fornecedor no aceite.");
  return std::make_pair(std::move(nota), std::move(avisos));
}

// The request is checked before the AI is called, and the key is checked before anything else in
// the answer is used. The model inside the key then picks the path: 55 imports by key, 65 builds
// the note from the reading, others are refused.
absl::StatusOr<::nfe::NfeEntradaImportaImagemResponse> ServicoEntrada::NfeEntradaImportaImagem(
    const Context& ctx, const ::nfe::NfeEntradaImportaImagemRequest& r) const {
  if (r.imagem().empty()) return absl::InvalidArgumentError("Envie a foto da nota.");
  if (r.imagem().size() > kMaxFoto)
    return absl::InvalidArgumentError("A foto passa de 5 MB. Envie uma foto menor.");
  if (r.mime_type().rfind("image/", 0) != 0)
    return absl::InvalidArgumentError("Envie uma imagem (JPEG, PNG ou WebP).");
  if (!d_.ia) {
    return absl::FailedPreconditionError(
        "A IA do sistema ainda não está configurada. Tente novamente mais tarde ou use uma "
        "integração de IA da sua empresa (Integrações).");
  }
  PerguntaIa p;
  p.funcao = "ai.document.read";
  p.integracao = std::string(absl::StripAsciiWhitespace(r.ai_integration_id()));
  p.sistema = kPromptFoto;
  p.mensagem = "Leia a nota da foto.";
  p.anexo = r.imagem();
  p.anexoTipo = r.mime_type();
  auto resposta = d_.ia(ctx, p);
  if (!resposta.ok()) return resposta.status();
  // Exceptions are off, so text that is not JSON gives a discarded value. It is replaced by an
  // empty object and ends in the error about the unread key.
  json lido = json::parse(llm::ExtractJSON(*resposta), nullptr, false);
  if (!lido.is_object()) lido = json::object();
  const std::string chave = SoDigitos(Texto(lido, "chave"));
  if (chave.size() != 44) {
    return absl::FailedPreconditionError(
        "A chave de acesso não foi lida na foto. Fotografe a nota inteira, com os 44 números da "
        "chave nítidos.");
  }
  auto info = dfeutil::GetChaveInfo(chave);
  // The last of the 44 digits is computed from the 43 before it, which exposes most misread
  // digits. The info result is tested first because it is dereferenced below.
  if (!info.ok() ||
      dfeutil::CalculaDigitoVerificadorChaveAcesso(chave.substr(0, 43)) != chave.substr(43)) {
    return absl::FailedPreconditionError(
        "A chave de acesso lida na foto não confere. Tire outra foto com a chave nítida ou digite "
        "a chave em Importar pela chave.");
  }
  ::nfe::NfeEntradaImportaImagemResponse out;
  // Items and values read from the photo are ignored on this path, and an import error goes back
  // unchanged.
  if (info->Mod == "55") {
    ::nfe::NfeEntradaImportaPelaChaveRequest k;
    k.set_chave(chave);
    auto importada = NfeEntradaImportaPelaChave(ctx, k);
    if (!importada.ok()) return importada.status();
    *out.mutable_nfe() = importada->nfe();
    return out;
  }
  if (info->Mod != "65") {
    // Counting from 0, positions 20 and 21 of the key hold the document model.
    return absl::FailedPreconditionError(absl::StrFormat(
        "A foto é de um documento modelo %s. Pela foto entram NF-e e NFC-e.", chave.substr(20, 2)));
  }
  auto lida = NfceLidaParaEntrada(ctx, chave, *info, lido, Agora());
  if (!lida.ok()) return lida.status();
  const std::string uf = dfeutil::GetUF(info->CUF);
  // Only the note is moved out of the pair; the warnings in its second half are still needed after
  // the save.
  auto gravada = GravaEntradaImportada(ctx, std::move(lida->first), chave, uf, uf);
  if (!gravada.ok()) return gravada.status();
  *out.mutable_nfe() = *std::move(gravada);
  for (auto& a : lida->second) out.add_avisos(std::move(a));
  return out;
}

}  // namespace dv::nfeentrada
