// Payments, references, instalments and volumes of a stored note, edited one

#include "apps/observability/observability.h"
// entry at a time: read the note, change the list in memory, store the whole
// note. A failure leaves the stored note as it was.
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/nfe/parsers.h"
#include "apps/dfe/nfe/service.h"
#include "number/number.h"
#include "str/ids.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"
#include "validation/validation.h"

namespace dv::nfe {
namespace {

using ::nfe::Nfe;

constexpr int kMaxVolumes = 5000;

using types::Agora;

template <typename T>
void Carimba(T& e) {
  e.set_id(str::Uuid());
  *e.mutable_createdat() = Agora();
  *e.mutable_updatedat() = Agora();
}

template <typename Lista>
auto* AchaPorId(Lista* lista, std::string_view id) {
  for (int i = 0; i < lista->size(); ++i) {
    if (lista->Get(i).id() == id) return lista->Mutable(i);
  }
  return static_cast<decltype(lista->Mutable(0))>(nullptr);
}
template <typename Lista>
bool RemovePorId(Lista* lista, std::string_view id) {
  for (int i = 0; i < lista->size(); ++i) {
    if (lista->Get(i).id() == id) {
      lista->erase(lista->begin() + i);
      return true;
    }
  }
  return false;
}

absl::Status ExigeIds(std::string_view nfe_id, std::string_view id, std::string_view sem_id) {
  if (nfe_id.empty()) return absl::NotFoundError("NfeId não informado");
  if (id.empty()) return absl::NotFoundError(std::string(sem_id));
  return absl::OkStatus();
}

void ValidaPagamento(validation::Validation& v, const ::nfe::PagamentoModel& p) {
  v.IsFilled("Nome da forma de pagamento", p.formapagamentonome(), 1, 60);
  v.InRangeFloat64("Valor do pagamento", p.valor(), 0, 9999999999);
}

void ValidaDuplicata(validation::Validation& v, const ::nfe::DuplicataModel& d,
                     std::string_view tipo) {
  v.IsFilled("Numero da duplicata", d.numero(), 1, 60);
  v.InRangeFloat64("Valor da duplicata", d.valor(), 0.01, 9999999999);
  if (!d.has_vencimento()) return;
  const absl::TimeZone& zona = timezone::BusinessZone();
  absl::Time venc = absl::FromUnixSeconds(d.vencimento().seconds());
  const int ano = static_cast<int>(absl::ToCivilYear(venc, zona).year());
  const int ano_atual = static_cast<int>(absl::ToCivilYear(absl::Now(), zona).year());
  if (ano > ano_atual + 10) {
    v.AddMessage(
        "Vencimento da duplicata número '%s' está com o ano inválido (%d). Confira a data.",
        {d.numero(), ano});
  } else if (tipo != "nfeentrada" &&
             venc < absl::FromCivil(absl::ToCivilDay(absl::Now(), zona), zona)) {
    v.AddMessage("Vencimento da duplicata número '%s' não pode ser menor que a data atual",
                 {d.numero()});
  }
}

void ValidaVolume(validation::Validation& v, const ::nfe::VolumesModel& vol) {
  v.InRangeInt("Quantidade do Volume", vol.quantidade(), 0, 999999);
  v.IsByteLength("Especie do Volume", vol.especie(), 0, 60);
  v.IsByteLength("Marca do Volume", vol.marca(), 0, 60);
  v.IsByteLength("Numeracao do Volume", vol.numeracaovolumes(), 0, 60);
  v.InRangeFloat64("Peso Liquido do Volume", vol.pesoliquido(), 0, 9999999999999);
  v.InRangeFloat64("Peso Bruto do Volume", vol.pesobruto(), 0, 9999999999999);
}

}  // namespace

absl::StatusOr<Nfe> Service::NotaParaAlterar(const Context& ctx, std::string_view nfe_id) const {
  ::nfe::GetNfeRequest g;
  g.set_id(std::string(nfe_id));
  auto r = server_.Get(ctx, g);
  if (!r.ok()) {
    if (r.status().code() != absl::StatusCode::kNotFound) return r.status();
  }
  if (!r.ok() || !r->has_nfe() || r->nfe().id().empty()) {
    return absl::NotFoundError(absl::StrFormat("nfe com id %s não foi encontrada", nfe_id));
  }
  Nfe nota = r->nfe();
  if (auto st = RecusaContingenciaDoCaixa(nota); !st.ok()) return st;
  return nota;
}

absl::Status Service::RecusaContingenciaDoCaixa(const Nfe& nota) const {
  // The counter's contingency note was printed and queued as it is: it stays so.
  if (terminal_ && nota.situacao() == "PENDENTE" && nota.forma_emissao() == "cont") {
    return absl::FailedPreconditionError(std::string(kContingenciaDoCaixa));
  }
  return absl::OkStatus();
}

absl::Status Service::AddPagamentoNota(const Context& chamador, Nfe& nota,
                                       ::nfe::PagamentoModel p) const {
  Context ctx = chamador;
  auto span = observability::Span(ctx, "nfe/AddPagamentoNota");
  if (span.Recording())
    span.SetAttribute("numeroNf/serie", absl::StrCat(nota.numero(), nota.serie()));
  (void)ctx;
  if (nota.total_pago() >= nota.total()) return absl::OkStatus();
  InputParsePagamento(p);
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaPagamento(v, p);
  if (!v.Validated()) return v.InvalidArgument();
  Carimba(p);
  nota.set_total_pago(number::RoundFloat(nota.total_pago() + p.valor(), 2));
  if (nota.total_pago() > nota.total()) {
    p.set_valortroco(number::RoundFloat(nota.total_pago() - nota.total(), 2));
  }
  *nota.add_pagamentos() = std::move(p);
  return absl::OkStatus();
}

void Service::SetPagamentoAutomatico(Nfe& nota) {
  auto* p = nota.add_pagamentos();
  Carimba(*p);
  p->set_formapagamentocodigo("01");
  p->set_formapagamentonome("DINHEIRO");
  p->set_formapagamentoid("1");
  p->set_valor(nota.total());
}

absl::Status Service::PermiteAlterarVolume(const Nfe& nota) {
  const std::string& s = nota.situacao();
  if (s == "AUTORIZADA" || s == "CANCELADA" || s == "DENEGADA" || s == "INUTILIZADA") {
    return absl::FailedPreconditionError(
        absl::StrFormat("Não é possível alterar os volumes de uma nota %s", s));
  }
  return absl::OkStatus();
}

// ---- payments

absl::StatusOr<::nfe::AddPagamentoResponse> Service::AddPagamentos(
    const Context& ctx, const ::nfe::AddPagamentoRequest& r) const {
  if (r.nfeid().empty()) return absl::NotFoundError("NfeId não informado");
  if (r.pagamentos_size() == 0) return absl::NotFoundError("Pagamentos não informados");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  for (const auto& p : r.pagamentos()) {
    if (auto st = AddPagamentoNota(ctx, *nota, p); !st.ok()) return st;
  }
  if (auto st = Save(ctx, *nota); !st.ok()) return st;
  ::nfe::AddPagamentoResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::UpdatePagamentoResponse> Service::UpdatePagamento(
    const Context& ctx, const ::nfe::UpdatePagamentoRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id do pagamento não informado"); !st.ok()) return st;
  if (!r.has_pagamento()) return absl::InvalidArgumentError("Pagamento não informado");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  ::nfe::UpdatePagamentoResponse out;
  if (auto* e = AchaPorId(nota->mutable_pagamentos(), r.id())) {
    const auto& n = r.pagamento();
    nota->set_total_pago(nota->total_pago() - e->valor());
    *e->mutable_updatedat() = Agora();
    e->set_formapagamentonome(n.formapagamentonome());
    e->set_formapagamentoid(n.formapagamentoid());
    e->set_formapagamentocodigo(n.formapagamentocodigo());
    e->set_cartaocodigoautorizacao(n.cartaocodigoautorizacao());
    e->set_numeroparcelas(n.numeroparcelas());
    e->set_valor(n.valor());
    e->set_valortroco(0);
    nota->set_total_pago(nota->total_pago() + n.valor());
    if (nota->total_pago() > nota->total()) {
      e->set_valortroco(number::RoundFloat(nota->total_pago() - nota->total(), 2));
    }
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::DeletePagamentoResponse> Service::DeletePagamento(
    const Context& ctx, const ::nfe::DeletePagamentoRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id do pagamento não informado"); !st.ok()) return st;
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (auto* e = AchaPorId(nota->mutable_pagamentos(), r.id())) {
    nota->set_total_pago(nota->total_pago() - e->valor());
    RemovePorId(nota->mutable_pagamentos(), r.id());
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::DeletePagamentoResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

// ---- references

namespace {
void ValidaReferencia(validation::Validation& v, const ::nfe::ReferenciaModel& ref, const Nfe& nota,
                      bool chave_valida) {
  if (!chave_valida)
    v.AddMessage("A chave informada não é valida. Favor verifica-la e tentar novamente");
  for (const auto& e : nota.referencias()) {
    if (e.chave() == ref.chave() && e.id() != ref.id()) {
      v.AddMessage("A chave informada já foi adicionada anteriormente");
      break;
    }
  }
}
}  // namespace

absl::StatusOr<::nfe::AddReferenciaResponse> Service::AddReferencia(
    const Context& ctx, const ::nfe::AddReferenciaRequest& r) const {
  if (r.nfeid().empty()) return absl::NotFoundError("NfeId não informado");
  const size_t tamanho = r.has_referencia() ? r.referencia().chave().size() : 0;
  if (tamanho < 44) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Referencia deve ter 44 caracteres. Foi informado %d", tamanho));
  }
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaReferencia(v, r.referencia(), *nota, ChaveValida(r.referencia().chave()));
  if (!v.Validated()) return v.InvalidArgument();
  ::nfe::ReferenciaModel ref = r.referencia();
  Carimba(ref);
  *nota->add_referencias() = std::move(ref);
  if (auto st = Save(ctx, *nota); !st.ok()) return st;
  ::nfe::AddReferenciaResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::UpdateReferenciaResponse> Service::UpdateReferencia(
    const Context& ctx, const ::nfe::UpdateReferenciaRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id da referência não informado"); !st.ok()) return st;
  if (!r.has_referencia()) return absl::InvalidArgumentError("Referência não informada");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaReferencia(v, r.referencia(), *nota, ChaveValida(r.referencia().chave()));
  if (!v.Validated()) return v.InvalidArgument();
  if (auto* e = AchaPorId(nota->mutable_referencias(), r.id())) {
    *e->mutable_updatedat() = Agora();
    e->set_chave(r.referencia().chave());
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::UpdateReferenciaResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::DeleteReferenciaResponse> Service::DeleteReferencia(
    const Context& ctx, const ::nfe::DeleteReferenciaRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id da referência não informado"); !st.ok()) return st;
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (RemovePorId(nota->mutable_referencias(), r.id())) {
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::DeleteReferenciaResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

// ---- instalments

absl::StatusOr<::nfe::AddDuplicataResponse> Service::AddDuplicata(
    const Context& ctx, const ::nfe::AddDuplicataRequest& r) const {
  if (r.nfeid().empty()) return absl::NotFoundError("NfeId não informado");
  if (!r.has_duplicata()) return absl::InvalidArgumentError("Duplicata não informada");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (nota->finalidade_emissao() == "cred" || nota->finalidade_emissao() == "deb") {
    return absl::InvalidArgumentError("Nota de crédito/débito não pode conter duplicatas");
  }
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaDuplicata(v, r.duplicata(), nota->tipo());
  if (!v.Validated()) return v.InvalidArgument();
  ::nfe::DuplicataModel d = r.duplicata();
  Carimba(d);
  *nota->add_duplicatas() = std::move(d);
  if (auto st = Save(ctx, *nota); !st.ok()) return st;
  ::nfe::AddDuplicataResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::UpdateDuplicataResponse> Service::UpdateDuplicata(
    const Context& ctx, const ::nfe::UpdateDuplicataRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id da duplicata não informado"); !st.ok()) return st;
  if (!r.has_duplicata()) return absl::InvalidArgumentError("Duplicata não informada");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaDuplicata(v, r.duplicata(), nota->tipo());
  if (!v.Validated()) return v.InvalidArgument();
  if (auto* e = AchaPorId(nota->mutable_duplicatas(), r.id())) {
    *e->mutable_updatedat() = Agora();
    e->set_numero(r.duplicata().numero());
    e->set_valor(r.duplicata().valor());
    *e->mutable_vencimento() = r.duplicata().vencimento();
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::UpdateDuplicataResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::DeleteDuplicataResponse> Service::DeleteDuplicata(
    const Context& ctx, const ::nfe::DeleteDuplicataRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id da duplicata não informado"); !st.ok()) return st;
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (RemovePorId(nota->mutable_duplicatas(), r.id())) {
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::DeleteDuplicataResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

// ---- volumes

absl::StatusOr<::nfe::AddVolumeResponse> Service::AddVolume(
    const Context& ctx, const ::nfe::AddVolumeRequest& r) const {
  if (r.nfeid().empty()) return absl::NotFoundError("NfeId não informado");
  if (!r.has_volume()) return absl::InvalidArgumentError("Volume não informado");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (auto st = PermiteAlterarVolume(*nota); !st.ok()) return st;
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaVolume(v, r.volume());
  if (nota->volumes_size() >= kMaxVolumes) {
    v.AddMessage("A NF-e aceita no máximo %d volumes", {kMaxVolumes});
  }
  if (!v.Validated()) return v.InvalidArgument();
  ::nfe::VolumesModel vol = r.volume();
  Carimba(vol);
  *nota->add_volumes() = std::move(vol);
  if (auto st = Save(ctx, *nota); !st.ok()) return st;
  ::nfe::AddVolumeResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::UpdateVolumeResponse> Service::UpdateVolume(
    const Context& ctx, const ::nfe::UpdateVolumeRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id do volume não informado"); !st.ok()) return st;
  if (!r.has_volume()) return absl::InvalidArgumentError("Volume não informado");
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (auto st = PermiteAlterarVolume(*nota); !st.ok()) return st;
  auto v = validation::Validation::NewWithContext(ctx);
  ValidaVolume(v, r.volume());
  if (!v.Validated()) return v.InvalidArgument();
  ::nfe::UpdateVolumeResponse out;
  if (auto* e = AchaPorId(nota->mutable_volumes(), r.id())) {
    const auto& n = r.volume();
    *e->mutable_updatedat() = Agora();
    e->set_quantidade(n.quantidade());
    e->set_especie(n.especie());
    e->set_marca(n.marca());
    e->set_numeracaovolumes(n.numeracaovolumes());
    e->set_pesoliquido(n.pesoliquido());
    e->set_pesobruto(n.pesobruto());
    e->set_geradopelopesodanota(false);
    *out.mutable_volume() = *e;
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

absl::StatusOr<::nfe::DeleteVolumeResponse> Service::DeleteVolume(
    const Context& ctx, const ::nfe::DeleteVolumeRequest& r) const {
  if (auto st = ExigeIds(r.nfeid(), r.id(), "Id do volume não informado"); !st.ok()) return st;
  auto nota = NotaParaAlterar(ctx, r.nfeid());
  if (!nota.ok()) return nota.status();
  if (auto st = PermiteAlterarVolume(*nota); !st.ok()) return st;
  if (RemovePorId(nota->mutable_volumes(), r.id())) {
    if (auto st = Save(ctx, *nota); !st.ok()) return st;
  }
  ::nfe::DeleteVolumeResponse out;
  *out.mutable_nfe() = *std::move(nota);
  return out;
}

}  // namespace dv::nfe
