/*
 * Normalises payment-method records and runs the batch import and the copy on top of the CRUD
 * server held in server_. Import takes the given records through InputParse, sorts them by name
 * into new, updated and refused against the stored list, and hands the accepted ones to a single
 * Save. Clone reads one record, strips what belongs to the original alone and passes the rest to
 * Create. The constructor must have put an update merge on the server before Import can save
 * changes to stored records.
 */
#include "apps/vendas/formapagamento/service.h"

#include <map>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/log.h"
#include "google/protobuf/util/time_util.h"
#include "grpc/status_errors.h"
#include "str/ids.h"
#include "str/strings.h"

namespace dv::formapagamento {

using ::PaymentMethod::PaymentMethod;

// The default goes in before the loop and already carries its id, so the loop leaves it alone.
// With no instalments and lancar_contas_receber off, the list stays empty.
void InputParseParcelas(PaymentMethod& forma) {
  if (forma.parcelas_size() == 0 && forma.lancar_contas_receber()) {
    auto* p = forma.add_parcelas();
    p->set_numero_parcela(1);
    p->set_dias(30);
    p->set_id(str::Uuid());
  }
  for (auto& p : *forma.mutable_parcelas()) {
    // Ids already present are kept, so a second pass over the same record changes nothing here.
    if (p.id().empty()) p.set_id(str::Uuid());
  }
}

void InputParse(const Context&, PaymentMethod* forma) {
  if (forma == nullptr) return;
  forma->set_nome(str::UpperNoSpaceNoAccent(forma->nome()));
  // mutable_integration creates the sub-message when it is absent, so has_integration() is true
  // for every record that has been through here.
  auto* integracao = forma->mutable_integration();
  integracao->set_gateway_webhook_url(str::NoSpaceNoAccent(integracao->gateway_webhook_url()));
  // Only letters and digits reach the card statement.
  const std::string fatura = str::NoSpaceNoAccent(integracao->gateway_nome_fatura_cartao());
  integracao->set_gateway_nome_fatura_cartao(str::ReplaceSpecialCharacters({fatura}));
  forma->set_adquirente_cnpj(str::OnlyCpfCnpj(forma->adquirente_cnpj()));
  forma->set_adquirente_nome(str::UpperNoSpaceNoAccent(forma->adquirente_nome()));
  forma->set_bandeira(str::UpperNoSpaceNoAccent(forma->bandeira()));
  InputParseParcelas(*forma);
}

Service::Service(PaymentMethodServer server, ChecaPermissao checa,
                 std::function<absl::Time()> agora)
    : server_(std::move(server)), checa_(std::move(checa)), agora_(std::move(agora)) {
  // Tests the member, not the parameter, which has been moved from by now. A merge the server
  // already has is kept.
  if (server_.generic().OnBeforeUpdate) return;
  server_.SetOnBeforeUpdate(
      [](const Context&, PaymentMethod& stored, ::PaymentMethod::UpdatePaymentMethodRequest& r)
          -> absl::StatusOr<std::unique_ptr<::PaymentMethod::UpdatePaymentMethodResponse>> {
        // The fields value is copied out first because the next assignment overwrites the whole
        // stored record; putting it back makes it the one part that an update does not take from
        // the request.
        const auto fields = stored.fields();
        stored = r.payment_method();
        *stored.mutable_fields() = fields;
        // The request's own id wins over the one inside its record; when blank, the record's id
        // stands.
        if (!r.id().empty()) stored.set_id(r.id());
        // An OK status around a null pointer: the merge did its work by changing stored in place
        // and has no response of its own.
        return std::unique_ptr<::PaymentMethod::UpdatePaymentMethodResponse>();
      });
}

absl::StatusOr<::PaymentMethod::ImportPaymentMethodResponse> Service::Import(
    const Context& ctx, const ::PaymentMethod::ImportPaymentMethodRequest& req) const {
  // Calling an empty std::function throws, so the unset check is answered before the call below.
  if (!checa_) return absl::PermissionDeniedError("usuário não tem permissão para essa operação");
  if (auto st = checa_(ctx, kPermissaoImporta); !st.ok()) return st;
  if (req.payment_methods_size() == 0)
    return grpcutil::ErrorInvalidArgument("Nenhuma forma de pagamento fornecida para importação");
  log::Info(absl::StrFormat("Iniciando importação de %d formas de pagamento",
                            req.payment_methods_size()));
  // Read once, so all records of the batch carry the same time, in whole seconds.
  const auto lote = google::protobuf::util::TimeUtil::TimeTToTimestamp(
      absl::ToTimeT(agora_ ? agora_() : absl::Now()));
  // The request is const and InputParse writes to its argument, hence the copies.
  std::vector<PaymentMethod> dadas(req.payment_methods().begin(), req.payment_methods().end());
  // Must run before the lookup by name: "  pix " becomes "PIX" here, and that is the text searched
  // for in porNome.
  for (auto& f : dadas) InputParse(ctx, &f);

  // Only the list's first page is known: the server's default limit holds.
  auto existentes = server_.List(ctx, ::PaymentMethod::ListPaymentMethodRequest());
  if (!existentes.ok())
    return grpcutil::ErrorInternal(absl::StrCat("Erro ao buscar formas de pagamento existentes: ",
                                                existentes.status().message()));
  std::map<std::string, std::string> porNome;  // nome -> id; the later one wins
  for (const auto& f : existentes->payment_method_list()) {
    // Stored records without a name stay out of the map, so a nameless import matches nothing and
    // counts as new.
    if (!f.nome().empty()) porNome[f.nome()] = f.id();
  }

  int importadas = 0, atualizadas = 0;
  std::vector<std::string> erros;
  std::vector<PaymentMethod> aGravar;
  for (auto& f : dadas) {
    // A creation date that came with the record is kept; the update date is always replaced.
    if (!f.has_created_at()) *f.mutable_created_at() = lote;
    *f.mutable_updated_at() = lote;
    auto achada = porNome.find(f.nome());
    if (achada == porNome.end()) {
      aGravar.push_back(f);
      ++importadas;
    } else if (req.update_if_exists()) {
      // The stored id replaces whatever id was given, so Save receives the new contents under the
      // existing record's id.
      f.set_id(achada->second);
      aGravar.push_back(f);
      ++atualizadas;
    } else {
      // A refused name does not stop the batch. The text is completed when the response is built:
      // "... com nome 'PIX' já existe e não será atualizada".
      erros.push_back(absl::StrFormat("Forma de pagamento com nome '%s' já existe", f.nome()));
    }
  }

  ::PaymentMethod::ImportPaymentMethodResponse out;
  // When every record was refused nothing is saved, and the answer is still OK, carrying only the
  // errors.
  if (!aGravar.empty()) {
    auto gravadas = server_.Save(ctx, std::move(aGravar));
    if (!gravadas.ok()) {
      // A business-rule refusal reaches the caller with its status unchanged; other failures are
      // logged and wrapped as internal errors.
      if (grpcutil::ErrorIsBusinessRule(gravadas.status())) return gravadas.status();
      log::Error("Erro ao salvar formas de pagamento", {log::Err(gravadas.status())});
      return grpcutil::ErrorInternal(
          absl::StrCat("Erro ao salvar formas de pagamento: ", gravadas.status().message()));
    }
    for (auto& f : *gravadas) *out.add_payment_methods() = std::move(f);
  }
  for (const auto& e : erros) out.add_errors(absl::StrFormat("%s e não será atualizada", e));
  log::Info(absl::StrFormat("Importação concluída: %d importadas, %d atualizadas, %d erros",
                            importadas, atualizadas, static_cast<int>(erros.size())));
  // Three records, one new and two already stored, without update_if_exists, give 1, 0 and 2.
  out.set_imported_count(importadas);
  out.set_updated_count(atualizadas);
  out.set_error_count(static_cast<int>(erros.size()));
  return out;
}

absl::StatusOr<::PaymentMethod::ClonePaymentMethodResponse> Service::Clone(
    const Context& ctx, const ::PaymentMethod::ClonePaymentMethodRequest& req) const {
  if (req.id().empty()) return grpcutil::ErrorInvalidArgument("Id não informado");
  ::PaymentMethod::GetPaymentMethodRequest get;
  get.set_id(req.id());
  auto lida = server_.Get(ctx, get);
  if (!lida.ok()) return lida.status();
  // A successful read that brings no record, or one with a blank id, also counts as not found.
  if (!lida->has_payment_method() || lida->payment_method().id().empty())
    return grpcutil::ErrorNotFound("Forma de pagamento não encontrada");

  PaymentMethod copia = lida->payment_method();
  copia.clear_id();
  copia.clear_created_at();
  copia.clear_updated_at();
  copia.clear_user_id();
  copia.clear_user_name();
  copia.clear_fields();
  copia.set_padrao(false);
  copia.clear_checkout_nome_tela();
  // The suffix is added each time: copying "PIX (Clone)" gives "PIX (Clone) (Clone)". InputParse
  // is not called here.
  copia.set_nome(absl::StrCat(copia.nome(), " (Clone)"));
  // Unlike InputParseParcelas, this replaces ids that are present, so the copy shares no
  // instalment id with its original.
  for (auto& p : *copia.mutable_parcelas()) p.set_id(str::Uuid());
  // Asked first because mutable_integration would add an empty integration to a copy whose
  // original had none; the Pix test below does the same.
  if (copia.has_integration()) {
    auto* integracao = copia.mutable_integration();
    integracao->clear_gateway_webhook_url();
    if (integracao->has_gateway_pix()) integracao->mutable_gateway_pix()->clear_certificado_pix();
  }

  ::PaymentMethod::CreatePaymentMethodRequest create;
  *create.mutable_payment_method() = std::move(copia);
  auto criada = server_.Create(ctx, create);
  if (!criada.ok()) return criada.status();
  ::PaymentMethod::ClonePaymentMethodResponse out;
  *out.mutable_payment_method() = std::move(*criada->mutable_payment_method());
  return out;
}

}  // namespace dv::formapagamento
