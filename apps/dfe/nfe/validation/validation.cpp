/*
 * Checks a fiscal note, the issuing company's settings and the note's parts against business
 * rules, and turns each broken rule into a Portuguese message for the user. Messages gather in the
 * Validation object that is passed by reference from rule to rule, so one run can report many
 * problems. Validate covers a change to a note, ValidateEnvioNota the moment of sending and
 * ValidateDelete its removal; the other public functions are the rules these are built from or
 * single answers for callers. A rule stops early mainly where its later checks would make no sense
 * after the first failure.
 */
#include "apps/dfe/nfe/validation/validation.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "apps/dfe/dfecomponent/dfeutil/chave.h"
#include "number/number.h"
#include "types/timestamp.h"
#include "validation/any.h"
#include "validation/checks.h"

namespace dv::nfe {
namespace {

using dv::validation::Any;
using dv::validation::Sprintf;

// Built once, on first use, and shared from then on. The reference stays valid until the program
// ends, so callers can pass it along without copying.
const std::vector<std::string>& Estados() {
  static const std::vector<std::string> ufs{"AC", "AL", "AP", "DF", "ES", "MG", "PB", "RJ", "RN",
                                            "RO", "RR", "RS", "SC", "SE", "SP", "TO", "AM", "BA",
                                            "CE", "GO", "MA", "MS", "MT", "PA", "PE", "PI", "PR"};
  return ufs;
}

// The empty test is needed because all_of is true for an empty range; without it, blank text would
// count as numeric.
bool SoNumeros(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ddd.ddd.ddd-dd, each dot and the hyphen optional; not all equal; both digits.
bool CpfValido(std::string_view s) {
  // Holds the digits without punctuation, so the check digits are at positions 9 and 10 however
  // the text was written.
  std::string d;
  size_t i = 0;
  // Reads exactly n digits and moves the shared position i. After a failure i is left part way,
  // which does no harm because the callers below give up at once.
  const auto digitos = [&](int n) {
    for (int k = 0; k < n; ++k, ++i) {
      if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
      d.push_back(s[i]);
    }
    return true;
  };
  // Skips the separator if it is there and says nothing if it isn't, so partly punctuated text
  // such as 123456789-09 is read as well.
  const auto opcional = [&](char c) {
    if (i < s.size() && s[i] == c) ++i;
  };
  if (!digitos(3)) return false;
  opcional('.');
  if (!digitos(3)) return false;
  opcional('.');
  if (!digitos(3)) return false;
  opcional('-');
  // Comparing i with the length rejects anything left after the eleventh digit.
  if (!digitos(2) || i != s.size()) return false;
  // Repeated digits satisfy the arithmetic below: for 111.111.111-11 the sums are 54 and 65, both
  // leave 10, and 11 - 10 gives the digit 1 twice. They have to be refused separately.
  if (std::all_of(d.begin(), d.end(), [&](char c) { return c == d[0]; })) return false;
  // The first pass weighs nine digits from 10 down to 2, the second ten digits from 11 down to 2,
  // including the first check digit. For 123.456.789-09 the first sum is 210, remainder 1, digit
  // 0; the second is 255, remainder 2, digit 11 - 2 = 9.
  for (int n = 9; n <= 10; ++n) {
    int soma = 0;
    for (int k = 0; k < n; ++k) soma += (d[static_cast<size_t>(k)] - '0') * (n + 1 - k);
    int r = soma % 11;
    int dv = r < 2 ? 0 : 11 - r;
    if (d[static_cast<size_t>(n)] - '0' != dv) return false;
  }
  return true;
}

bool DocumentoValido(std::string_view s) { return dv::validation::IsCnpjValid(s) || CpfValido(s); }

using types::Instante;

// Present, within years 1..9999, nanoseconds below a second, not the zero time.
bool TempoValido(bool presente, const google::protobuf::Timestamp& t) {
  constexpr int64_t kZero = -62135596800;  // 0001-01-01T00:00:00Z
  return presente && types::TimestampValido(t) && !(t.seconds() == kZero && t.nanos() == 0);
}

// Exact to the nanosecond, so two times match only when they carry the same recorded instant, not
// merely the same second.
bool Igual(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return a.seconds() == b.seconds() && a.nanos() == b.nanos();
}

// False for "nfeentrada" as well as for "nfce", so a negated EhNfe is not the same test as EhNfce.
bool EhNfe(const ::nfe::Nfe& n) { return n.tipo() == "nfe"; }
bool EhNfce(const ::nfe::Nfe& n) { return n.tipo() == "nfce"; }

// Falls back to UTC when the zone can't be loaded. The date rules then still run, but their day
// and month turn at UTC midnight.
absl::TimeZone Zona(const char* nome) {
  absl::TimeZone z;
  if (!absl::LoadTimeZone(nome, &z)) return absl::UTCTimeZone();
  return z;
}

}  // namespace

// ============================================================================
// The note
// ============================================================================

std::vector<std::string> Validate(Validation& v, const ::config::Config* cfg, ::nfe::Nfe& nota,
                                  bool itens) {
  // Incoming notes follow a single rule, the situation, and none of the checks below. The PENDENTE
  // branch returns an empty list without consulting the collector.
  if (nota.tipo() == "nfeentrada") {
    if (nota.situacao() == "PENDENTE") return {};
    v.AddMessage("Nota de entrada só pode ser alterada quando a situacao for PEDENTE");
    return v.GetErrors();
  }
  // No result is looked at between these calls, so a failure in one group doesn't hide problems in
  // the next.
  ValidateEmitente(v, cfg);
  ValidateCampos(v, nota);
  ValidateRegrasDeNegocio(v, nota);
  ValidateDestinatario(v, nota);
  // Reading an absent protobuf message gives an empty default, which would fail the required
  // address fields. The null pointer is what tells ValidateLocal that no place was given.
  ValidateLocal(v, nota, nota.has_local_entrega() ? &nota.local_entrega() : nullptr,
                "local de entrega");
  ValidateLocal(v, nota, nota.has_local_retirada() ? &nota.local_retirada() : nullptr,
                "local de retirada");
  ValidaTransporte(v, nota);
  // Without itens, the products, references, payments and instalments are skipped, and the header
  // rules still run. Products are handed over as mutable, so later steps see whatever
  // ValidateProduto changed in them.
  if (itens) {
    for (auto& item : *nota.mutable_produtos()) ValidateProduto(v, cfg, nota, item);
    for (const auto& ref : nota.referencias()) ValidateReferencia(v, nota, &ref);
    ValidatePagamentos(v, nota);
    ValidateDuplicatas(v, nota);
  }
  ValidateNfAlteracaoNaoPermitida(v, nota);
  ValidateNfce(v, cfg, nota);
  return v.GetErrors();
}

// Holds the rules that matter only at sending, such as the instalment dates, the references of
// credit and debit notes and the certificate. Validate doesn't apply these, so a draft can be
// saved before they are met. The recipient, transport and product rules are not repeated here, so
// Validate has to run first.
std::vector<std::string> ValidateEnvioNota(const Context& ctx, Validation& v,
                                           const ::config::Config* cfg, const ::nfe::Nfe& nota) {
  if (nota.produtos().empty()) {
    v.AddMessage("Nota fiscal nao contém ítens, adicione produtos a mesma antes de tentar enviar!");
  }
  ValidateEmitente(v, cfg);
  ValidatePagamentos(v, nota);
  ValidateDuplicatasBeforeEmission(v, nota);
  ValidateNotaCreditoDebitoReferencias(v, nota);
  // A rejected note keeps its last rejection's document time equal to its
  // update time until someone changes it (every change moves updatedAt).
  if (nota.situacao() == "REJEITADA" && !nota.rejeicoes().empty() &&
      Igual(nota.rejeicoes(nota.rejeicoes_size() - 1).datahorasituacaodoc(), nota.updated_at())) {
    v.AddMessage(
        "A nota está rejeitada, conserte a última rejeição antes de tentar enviar novamente!");
  }
  // REJEITADA and INCONSISTENTE are good enough for a change in ValidateNfAlteracaoNaoPermitida
  // but not for sending.
  if (nota.situacao() != "DIGITADA" && nota.situacao() != "PENDENTE") {
    v.AddMessage("Nota fiscal só pode ser enviada se a mesma estiver com situacao DIGITADA!");
  }
  // Missing settings become an empty default, whose blank id makes the certificate rule report
  // that they can't be read. ValidateEmitente above passes over a null pointer in silence, so this
  // is where it surfaces.
  ValidateCertificadoByContext(ctx, v,
                               cfg != nullptr ? *cfg : ::config::Config::default_instance());
  return v.GetErrors();
}

void ValidateCampos(Validation& v, const ::nfe::Nfe& nota) {
  v.IsIn(Sprintf("Situação precisa ser DIGITADA, AUTORIZADA, INCONSISTENTE ou CANCELADA valor "
                 "recebido : %s",
                 {nota.situacao()}),
         nota.situacao(),
         {"DIGITADA", "AUTORIZADA", "CANCELADA", "DENEGADA", "REJEITADA", "PENDENTE",
          "INCONSISTENTE"});
  v.IsIn("Tipo de Documento", nota.tipo(), {"nfe", "nfce"});
  ValidateNfeFinalidade(v, nota);
  // The reserved block lies inside the allowed range and needs its own test: 889 and 900 pass, 890
  // and 899 don't.
  if (v.InRangeInt("Série", nota.serie(), 1, 999) && nota.serie() >= 890 && nota.serie() <= 899) {
    v.AddMessage(
        "Nao pode usar a série '%d' (ou no intervalo entre 890 e 899) pois esse número \né "
        "específico para emissão "
        "de nota avulsa através do site do fisco",
        {Any::Int32(nota.serie())});
  }
  v.IsIn("Forma de emissão", nota.forma_emissao(), {"cont", "nor"});
  v.IsIn("Ambiente", nota.tipo_ambiente(), {"h", "p"});
  // The length goes first, and the digit check runs only if it holds, so a value of the wrong size
  // isn't reported twice.
  if (v.IsByteLength("Chave de acesso da nf", nota.chave(), 44, 44))
    v.IsOnlyNumber("Chave de acesso da nf", nota.chave());
  if (v.IsByteLength("Protocolo", nota.protocolo(), 15, 15))
    v.IsOnlyNumber("Protocolo", nota.protocolo());
  v.IsByteLength("Natureza de Operacao", nota.natureza_operacao(), 5, 60);
  // The cancellation data is demanded only in this situation. The limits for the reason match
  // those in ValidaMotivoCancelamento and should be changed together with them.
  if (nota.situacao() == "CANCELADA") {
    v.IsFilled("Protocolo de Cancelamento", nota.protocolo_cancelamento(), 15, 15);
    v.IsFilled("Motivo do Cancelamento", nota.motivo_cancelamento(), 15, 255);
  }
  // Ceiling for the tax totals and the discount: on a subtotal of 100.00, an ICMS total of 120.00
  // is refused.
  const double sub = nota.subtotal();
  v.InRangeFloat64("Valor Icms", nota.valor_icms(), 0, sub);
  v.InRangeFloat64("Valor Desoneracao do Icms", nota.valor_icms_desoneracao(), 0, sub);
  v.InRangeFloat64("Valor Icms Subs trib", nota.valor_icms_st(), 0, sub);
  v.InRangeFloat64("Valor Pis", nota.valor_pis(), 0, sub);
  v.InRangeFloat64("Valor Ipi", nota.valor_ipi(), 0, sub);
  v.InRangeFloat64("Valor Cofins", nota.valor_cofins(), 0, sub);
  if (nota.has_totais()) {
    const auto& t = nota.totais();
    // One product with a hand-set base is enough to drop the base check for the whole note,
    // because the limit used there is worked out from the product amounts. Products without tax
    // data read as false.
    const bool manual = std::any_of(
        nota.produtos().begin(), nota.produtos().end(),
        [](const ::nfe::ItemModel& i) { return i.impostos().ibscbs().calculo_manual_bc(); });
    if (!manual) {
      v.InRangeFloat64("Valor base calculo IBS e CBS", t.ibs_cbs_total().valor_base(), 0,
                       MaxBaseCalculoIbsCbsNfe(nota));
    }
    // The tax amounts are held to the plain subtotal, not to the wider limit that the base gets
    // above.
    v.InRangeFloat64("Valor CBS", t.ibs_cbs_total().cbs().valor(), 0, sub);
    v.InRangeFloat64("Valor IBS", t.ibs_cbs_total().ibs().valor(), 0, sub);
    v.InRangeFloat64("Valor IS", t.is().valor(), 0, sub);
  }
  v.InRangeFloat64("Valor Desconto", nota.desconto_valor(), 0, sub);
  v.InRangeFloat64("Percentual Desconto", nota.desconto_percentual(), 0, 100);
  v.IsByteLength("Obs", nota.obs(), 1, 2000);
  v.IsCharLength("Nota de empenho", nota.compra().nota_empenho(), 1, 22);
  v.IsCharLength("Pedido da compra", nota.compra().pedido(), 1, 60);
  v.IsCharLength("Contrato da compra", nota.compra().contrato(), 1, 60);
}

// Subtotal plus each product's freight, insurance and other expenses: 100.00 with 10.10, 0.05 and
// 1.00 gives 111.15. Rounding to cents at every step keeps binary fractions from building up and
// putting the limit a hair below an equal base.
double MaxBaseCalculoIbsCbsNfe(const ::nfe::Nfe& nota) {
  double base = nota.subtotal();
  for (const auto& item : nota.produtos()) {
    base = dv::number::RoundFloat(
        base + item.valor_frete() + item.valor_seguro() + item.valor_outras_despesas(), 2);
  }
  return base;
}

void ValidateNfeFinalidade(Validation& v, const ::nfe::Nfe& nota) {
  const std::string& fin = nota.finalidade_emissao();
  if (!v.IsIn(Sprintf("Finalidade invalida. Finalidade precisa ser\n\t\tNORMAL, COMPLEMENTAR, "
                      "AJUSTE, DEVOLUCAO, NOTA DE "
                      "CRÉDITO ou NOTA DE DÉBITO. valor recebido: %s",
                      {fin}),
              fin, {"nor", "comp", "ajus", "dev", "cred", "deb"})) {
    // An unknown purpose ends the rule here, since the checks below choose their case by it.
    return;
  }
  const int refs = nota.referencias_size();
  if (fin == "dev" || fin == "comp" || fin == "ajus") {
    v.InRangeInt(
        "Notas com finalidade DEVOLUCAO, COMPLEMENTAR e AJUSTE exigem que\n\t\t\tseja informada a "
        "chave de acesso da "
        "nota a ser referenciada.",
        refs, 1, 99999);
  }
  // Narrower than the test above, which also covers this purpose: two references pass there and
  // fail here, while none at all fails both.
  if (fin == "comp") v.InRangeInt("NF-e complementar exige apenas uma referencia.", refs, 1, 1);
  // Called for every known purpose, not just credit and debit, because it also refuses credit and
  // debit data on the other kinds of note.
  ValidateNotaCreditoDebito(v, nota);
}

void ValidateRegrasDeNegocio(Validation& v, const ::nfe::Nfe& nota) {
  // Equal times pass; only an exit strictly before the issue is refused.
  if (Instante(nota.data_hora_saida()) < Instante(nota.data_hora_emissao())) {
    v.AddMessage("Data de saida na NF nao pode ser menor que a data de emissao informada.");
  }
  // A return without references has also failed the count in ValidateNfeFinalidade. This second
  // message tells the user which tab to fill in.
  if (nota.finalidade_emissao() == "dev" && nota.referencias().empty()) {
    v.AddMessage(
        "Nota de devolução, é obrigatório inserir as chaves das notas em que você está devolvendo "
        "na aba "
        "'REFERÊNCIAS'.");
  }
}

// A null reference is read as an empty one, so the function needs no separate path for it.
void ValidateReferencia(Validation& v, const ::nfe::Nfe& nota, const ::nfe::ReferenciaModel* ref) {
  const ::nfe::ReferenciaModel& r =
      ref != nullptr ? *ref : ::nfe::ReferenciaModel::default_instance();
  if (!dv::dfeutil::ValidaChaveDeAcesso(r.chave())) {
    v.AddMessage("A chave informada não é valida. Favor verifica-la e tentar novamente");
  }
  // An entry recognises itself by id, so a duplicate is the same key under a different id. When
  // Validate walks the whole list, a duplicated pair is reported twice, once from each side.
  for (const auto& s : nota.referencias()) {
    if (s.chave() == r.chave() && s.id() != r.id())
      v.AddMessage("A chave informada já foi adicionada anteriormente");
  }
}

// ValidateCampos accepts AUTORIZADA, CANCELADA and DENEGADA as known situations. This shorter list
// is what keeps such notes from being changed.
void ValidateNfAlteracaoNaoPermitida(Validation& v, const ::nfe::Nfe& nota) {
  v.IsIn(
      "Nota fiscal só pode ser alterada quando a situação for DIGITADA, INCONSISTENTE ou REJEITADA",
      nota.situacao(), {"DIGITADA", "PENDENTE", "REJEITADA", "INCONSISTENTE"});
}

void ValidateNfce(Validation& v, const ::config::Config* cfg, const ::nfe::Nfe& nota) {
  if (!EhNfce(nota)) return;
  // A range from 0 to 0 is used to say that none are allowed.
  v.InRangeInt("NFC-e não pode referenciar documento fiscal", nota.referencias_size(), 0, 0);
  // A large sale runs the recipient rules again; identifying the buyer is
  // left to the recipient rules themselves.
  if (nota.total() >= 100000.00) ValidateDestinatario(v, nota);
  ValidateNfceBloqueiaVendaInterEstadual(v, cfg, nota);
  if (nota.finalidade_emissao() != "nor")
    v.AddMessage("NFCE exige que FINALIDADE DE EMISSAO seja NORMAL.");
  // The QR code is required only once the note is authorised, so a draft without one passes.
  if (nota.situacao() == "AUTORIZADA") v.IsByteLength("NF Qrcode", nota.qrcode(), 1, 9999);
}

void ValidateNfceBloqueiaVendaInterEstadual(Validation& v, const ::config::Config* cfg,
                                            const ::nfe::Nfe& nota) {
  // Without the company's state there is nothing to compare with.
  if (cfg == nullptr) return;
  const std::string& destino = nota.pessoa().enduf();
  // A sale without a recipient, or whose recipient has no state, has no destination to compare and
  // passes.
  if (destino.empty()) return;
  // With a single allowed value, the list check works as an equality test between origin and
  // destination.
  v.IsIn(Sprintf("Nao é permitido emissao de NFCE para clientes fora do estado de origem.Origem: "
                 "%s, Destino: %s",
                 {cfg->end_uf(), destino}),
         cfg->end_uf(), {destino});
}

// Incoming notes can be removed in any situation. For the others PENDENTE is not enough, although
// ValidateEnvioNota accepts it for sending.
std::vector<std::string> ValidateDelete(Validation& v, const ::nfe::Nfe& nota) {
  if (nota.tipo() != "nfeentrada" && nota.situacao() != "DIGITADA" &&
      nota.situacao() != "REJEITADA") {
    v.AddMessage("Somente notas DIGITADAs e REJEITADAs podem ser excluídas!");
  }
  return v.GetErrors();
}

// Trims the reason and squeezes each run of whitespace to one space before measuring it, so
// padding can't reach the minimum: "  erro   de  valor " becomes "erro de valor", 13 characters,
// and fails the 15. The cleaned text is returned even then; the verdict is in the collector.
std::string ValidaMotivoCancelamento(Validation& v, std::string_view motivo) {
  std::string out;
  size_t i = 0;
  // Each round skips whitespace and then copies one word. The casts to unsigned char matter
  // because isspace is undefined for negative values, which the bytes of accented letters can be.
  while (i < motivo.size()) {
    while (i < motivo.size() && std::isspace(static_cast<unsigned char>(motivo[i]))) ++i;
    size_t j = i;
    while (j < motivo.size() && !std::isspace(static_cast<unsigned char>(motivo[j]))) ++j;
    // After trailing whitespace there is no word left and j equals i. Skipping that case keeps a
    // space from being added at the end.
    if (j > i) {
      if (!out.empty()) out += ' ';
      out.append(motivo.substr(i, j - i));
    }
    i = j;
  }
  v.IsFilled("Motivo do Cancelamento", out, 15, 255);
  return out;
}

// ============================================================================
// Parties and transport
// ============================================================================

void ValidateEmitente(Validation& v, const ::config::Config* cfg) {
  // Without settings the rule adds nothing, so an empty result doesn't prove that the issuer was
  // checked.
  if (cfg == nullptr) return;
  const auto& c = *cfg;
  v.IsFilled("Razão social do Emitente", c.nome(), 2, 60);
  if (v.IsFilled("Ie do Emitente", c.ie(), 6, 14)) v.IsOnlyNumber("IE do Emitente", c.ie());
  if (v.IsOnlyNumber("CEP do Emitente", c.end_cep()))
    v.IsByteLength("CEP do Emitente", c.end_cep(), 8, 8);
  v.IsFilled("Rua do Emitente", c.end_endereco(), 2, 60);
  v.IsFilled("Numero do Emitente", c.end_numero(), 1, 60);
  v.IsFilled("Bairro do Emitente", c.end_bairro(), 2, 60);
  v.IsFilled("Cidade do Emitente", c.end_cidade(), 2, 60);
  if (v.IsFilled("Codigo da Cidade do Emitente", c.end_cidade_codigo(), 7, 7)) {
    v.IsOnlyNumber("Codigo da Cidade do Emitente", c.end_cidade_codigo());
  }
  v.IsIn("UF do Emitente", c.end_uf(), Estados());
  if (v.IsFilled("Telefone do Emitente", c.telefone(), 6, 14))
    v.IsOnlyNumber("Telefone do Emitente", c.telefone());
  // The e-mail is optional: blank is skipped, and the format is examined only when the length
  // fits.
  if (!c.email().empty() && v.IsByteLength("Email do Emitente", c.email(), 5, 60)) {
    v.IsValidEmailFormat("Email do Emitente", c.email());
  }
}

void ValidateDestinatario(Validation& v, const ::nfe::Nfe& nota) {
  // A note without a recipient record is read as one with an empty record.
  const ::nfe::Pessoa& p = nota.pessoa();
  if (EhNfce(nota)) {
    // On an NFC-e a state registration is refused outright, and the rest of the record isn't
    // examined.
    if (!p.ie().empty()) {
      v.AddMessage("O campo IE nao pode ser preenchido quando é uma NFC-e");
      return;
    }
    // The name decides whether an NFC-e buyer is checked at all. Without one the sale counts as
    // having no identified buyer; with one, the full set of rules below applies, as it does for an
    // NF-e.
    if (p.nome().empty()) return;
  }
  v.IsFilled("Nome/Razao Social Destinatario", p.nome(), 2, 60);
  if (!DocumentoValido(p.cpfcnpj())) v.AddMessage("CPF/CNPJ '%s' nao é válido", {p.cpfcnpj()});
  // Blank and the exact word ISENTO need no further check. Anything else must have 2 to 14
  // characters, all digits; lower-case "isento" is therefore refused.
  if (!p.ie().empty() && p.ie() != "ISENTO") {
    if (v.IsFilled("IE do Destinatario", p.ie(), 2, 14) && !SoNumeros(p.ie())) {
      v.AddMessage("O campo Inscrição Estadual só pode conter números ou a palavra '%s'",
                   {"ISENTO"});
    }
  }
  if (v.IsFilled("Cep do Destinatario", p.endcep(), 8, 8))
    v.IsOnlyNumber("CEP do destinatario", p.endcep());
  v.IsFilled("Rua do Destinatario", p.endendereco(), 5, 60);
  v.IsFilled("Numero do Destinatario", p.endnumero(), 1, 60);
  v.IsFilled("Bairro do Destinatario", p.endbairro(), 3, 60);
  v.IsFilled("Cidade do Destinatario", p.endcidade(), 3, 60);
  if (v.IsFilled("Codigo da Cidade do Destinatario", p.endcidadecod(), 7, 7)) {
    v.IsOnlyNumber("Codigo da cidade do Destinatario", p.endcidadecod());
  }
  v.IsIn("UF do Destinatario", p.enduf(), Estados());
  if (!p.telefone().empty() && v.IsByteLength("Telefone do Destinatario", p.telefone(), 6, 14)) {
    v.IsOnlyNumber("Telefone do Destinatario", p.telefone());
  }
  if (!p.email().empty() && v.IsByteLength("Email do Destinatario", p.email(), 5, 60)) {
    v.IsValidEmailFormat("Email do Destinatario", p.email());
  }
}

void ValidateLocal(Validation& v, const ::nfe::Nfe& nota, const ::nfe::Local* local,
                   std::string_view nome) {
  // Both places are optional, and null means not given.
  if (local == nullptr) return;
  if (!EhNfe(nota)) {
    v.AddMessage("O %s só pode ser informado na NF-e", {nome});
    return;
  }
  const auto& l = *local;
  // Builds the field label for either place, so "Rua do " gives "Rua do local de entrega". The
  // prefix has to end in a space.
  const auto rotulo = [&](std::string_view prefixo) {
    return std::string(prefixo) + std::string(nome);
  };
  if (!DocumentoValido(l.cpf_cnpj()))
    v.AddMessage("CPF/CNPJ '%s' do %s nao é válido", {l.cpf_cnpj(), nome});
  // Optional fields are tested for blank first, because IsFilled would refuse an empty value.
  // Those without that test, such as street, number and city, are required once a place is given.
  if (!l.nome().empty()) v.IsFilled(rotulo("Nome do "), l.nome(), 2, 60);
  if (!l.ie().empty() && l.ie() != "ISENTO" &&
      v.IsFilled(rotulo("Inscrição Estadual do "), l.ie(), 2, 14)) {
    v.IsOnlyNumber(rotulo("Inscrição Estadual do "), l.ie());
  }
  if (!l.cep().empty() && v.IsFilled(rotulo("CEP do "), l.cep(), 8, 8))
    v.IsOnlyNumber(rotulo("CEP do "), l.cep());
  v.IsFilled(rotulo("Rua do "), l.endereco(), 2, 60);
  v.IsFilled(rotulo("Numero do "), l.numero(), 1, 60);
  if (!l.complemento().empty()) v.IsFilled(rotulo("Complemento do "), l.complemento(), 1, 60);
  v.IsFilled(rotulo("Bairro do "), l.bairro(), 2, 60);
  v.IsFilled(rotulo("Cidade do "), l.cidade(), 2, 60);
  if (v.IsFilled(rotulo("Codigo da cidade do "), l.cidade_cod(), 7, 7)) {
    v.IsOnlyNumber(rotulo("Codigo da cidade do "), l.cidade_cod());
  }
  v.IsIn(rotulo("UF do "), l.uf(), Estados());
  if (!l.telefone().empty() && v.IsByteLength(rotulo("Telefone do "), l.telefone(), 6, 14)) {
    v.IsOnlyNumber(rotulo("Telefone do "), l.telefone());
  }
  if (!l.email().empty() && v.IsByteLength(rotulo("Email do "), l.email(), 1, 60)) {
    v.IsValidEmailFormat(rotulo("Email do "), l.email());
  }
}

void ValidaTransporte(Validation& v, const ::nfe::Nfe& nota) {
  // An NF-e goes through the transport rules even with no carrier. Other notes do so only when a
  // carrier is set, and otherwise their volumes aren't checked either.
  if (!EhNfe(nota) && nota.transp_id().empty()) return;
  const std::string& mod = nota.transp_mod_frete();
  v.IsIn(Sprintf("Modalidade de frete invalida. Frete precisa ser SEM FRETE, EMITENTE, "
                 "\n\t\tDESTINATARIO OU "
                 "TERCEIROS. valor recebido: %s",
                 {mod}),
         mod, {"sem", "emi", "des", "ter"});
  // An unknown freight mode also enters this block, so the user may see carrier messages next to
  // the one about the mode.
  if (mod != "sem") {
    v.IsCpfCnpjValid("Cpf ou Cnpj do Transportador", nota.transp_cpf_cnpj());
    v.IsFilled("Nome do Transportador", nota.transp_nome(), 0, 60);
    if (!nota.transp_ie().empty() && v.IsOnlyNumber("IE do Transportador", nota.transp_ie())) {
      v.IsFilled("Ie do Transportador", nota.transp_ie(), 2, 14);
    }
    v.IsFilled("Rua do Transportador", nota.transp_endereco(), 0, 100);
    v.IsFilled("Municipio do Transportador", nota.transp_municipio(), 0, 35);
    v.IsIn("UF do Transportador", nota.transp_uf(), Estados());
    // The vehicle's state matters only when a plate is given.
    if (!nota.transp_veic_placa().empty())
      v.IsIn("UF do Veiculo do Transportador", nota.transp_veic_uf(), Estados());
    v.IsByteLength("Placa do Veiculo do Transportador", nota.transp_veic_placa(), 6, 7);
    v.IsByteLength("Rntc do Transportador", nota.transp_veic_rntc(), 0, 20);
  }
  // Outside the freight block, so volumes are checked even when the mode is "sem".
  v.InRangeInt("Quantidade de volumes da nota", nota.volumes_size(), 0, 5000);
  for (const auto& vol : nota.volumes()) ValidateVolume(v, &vol);
}

void ValidateVolume(Validation& v, const ::nfe::VolumesModel* volume) {
  // The loop in ValidaTransporte passes the address of an existing element; the null case is for
  // other callers.
  if (volume == nullptr) {
    v.AddMessage("Volume não informado");
    return;
  }
  v.InRangeInt("Quantidade do Volume", volume->quantidade(), 0, 999999);
  v.IsByteLength("Especie do Volume", volume->especie(), 0, 60);
  v.IsByteLength("Marca do Volume", volume->marca(), 0, 60);
  v.IsByteLength("Numeracao do Volume", volume->numeracaovolumes(), 0, 60);
  v.InRangeFloat64("Peso Liquido do Volume", volume->pesoliquido(), 0, 9999999999999);
  v.InRangeFloat64("Peso Bruto do Volume", volume->pesobruto(), 0, 9999999999999);
}

// ============================================================================
// Payments, instalments, credit and debit notes
// ============================================================================

void ValidatePagamentos(Validation& v, const ::nfe::Nfe& nota) {
  // Refuses payments where the purpose forbids them, leaving "nor" and "comp" free to carry them.
  // It doesn't ask for a missing payment; RequerPagamentoGrpc answers that.
  const std::string& fin = nota.finalidade_emissao();
  if ((fin == "ajus" || fin == "dev" || fin == "cred" || fin == "deb") &&
      !nota.pagamentos().empty()) {
    v.AddMessage(
        "Nota fiscal com finalidade Ajuste, Devolução, Nota de Crédito ou Nota de Débito não pode "
        "conter formas de "
        "pagamento");
  }
}

// True means a payment is still missing, not merely that this kind of note needs one. "VENDA"
// without payments gives true, "REMESSA PARA CONSERTO" gives false. The search is case-sensitive,
// so "Remessa" is not exempt.
bool RequerPagamentoGrpc(const ::nfe::Nfe& nota) {
  return !absl::StrContains(nota.natureza_operacao(), "REMESSA") && nota.pagamentos().empty();
}

void ValidatePagamento(Validation& v, const ::nfe::PagamentoModel& pagamento) {
  v.IsFilled("Nome da forma de pagamento", pagamento.formapagamentonome(), 1, 60);
  v.InRangeFloat64("Valor do pagamento", pagamento.valor(), 0, 9999999999);
}

void ValidateDuplicatas(Validation& v, const ::nfe::Nfe& nota) {
  double soma = 0;
  for (const auto& d : nota.duplicatas()) {
    ValidateDuplicata(v, d, nota.tipo());
    // Rounded at each step because plain doubles drift: 0.1 + 0.2 is slightly more than 0.3 and
    // would wrongly exceed a total of 0.30.
    soma = dv::number::RoundFloat(soma + d.valor(), 2);
  }
  // Only an excess is an error. Instalments that add up to less than the note's total pass.
  if (soma > nota.total()) {
    v.AddMessage(
        "Somatorio dos totais das duplicatas '%s' está maior que o total da liquido nota fiscal "
        "'%s'.",
        {dv::number::FormatMoney(soma, "BRL", 2), dv::number::FormatMoney(nota.total(), "BRL", 2)});
  }
}

void ValidateDuplicata(Validation& v, const ::nfe::DuplicataModel& duplicata,
                       std::string_view tipo) {
  v.IsFilled("Numero da duplicata", duplicata.numero(), 1, 60);
  v.InRangeFloat64("Valor da duplicata", duplicata.valor(), 0.01, 9999999999);
  // The clock is read once, so the year test and the day test below work from the same instant.
  const absl::Time agora = absl::Now();
  const absl::Time vencimento = Instante(duplicata.vencimento());
  const int64_t anoAtual = absl::ToCivilYear(agora, absl::LocalTimeZone()).year();
  const int64_t ano = absl::ToCivilYear(vencimento, absl::UTCTimeZone()).year();
  // Catches mistyped years: during 2026 a due date in 2036 passes and one in 2037 is refused.
  if (ano > anoAtual + 10) {
    v.AddMessage(
        "Vencimento da duplicata número '%s' está com o ano inválido (%d). Confira a data.",
        {duplicata.numero(), static_cast<long long>(ano)});
    // A date this far ahead can't also be in the past, so nothing remains to check.
    return;
  }
  // The instalments of an incoming note may already be overdue.
  if (tipo == "nfeentrada") return;
  const absl::TimeZone fortaleza = Zona("America/Fortaleza");
  // Midnight of the current day in Fortaleza, which is three hours behind UTC. At 01:00 UTC on 10
  // May it is still 9 May there, and the limit is 03:00 UTC on 9 May.
  const absl::Time inicioDoDia = absl::FromCivil(absl::ToCivilDay(agora, fortaleza), fortaleza);
  if (vencimento < inicioDoDia) {
    v.AddMessage("Vencimento da duplicata número '%s' não pode ser menor que a data atual",
                 {duplicata.numero()});
  }
}

void ValidateDuplicatasBeforeEmission(Validation& v, const ::nfe::Nfe& nota) {
  // Unset dates must be kept out: two missing values would read as the same default day and be
  // reported as a match.
  if (!EhNfe(nota) || !TempoValido(nota.has_data_hora_emissao(), nota.data_hora_emissao())) return;
  const absl::CivilDay emissao =
      absl::ToCivilDay(Instante(nota.data_hora_emissao()), absl::UTCTimeZone());
  for (const auto& d : nota.duplicatas()) {
    if (!TempoValido(d.has_vencimento(), d.vencimento())) continue;
    // Only the calendar day in UTC counts, so an issue at 10:00 and a due time of 23:00 on the
    // same date are a match.
    if (absl::ToCivilDay(Instante(d.vencimento()), absl::UTCTimeZone()) == emissao) {
      v.AddMessage(
          "Não é possível emitir a NF-e com duplicata vencendo na mesma data da emissão. A SEFAZ "
          "considera essa "
          "situação como pagamento à vista e rejeita a nota com dados de cobrança. Remova a "
          "duplicata ou altere o "
          "vencimento para uma data posterior à emissão. Rejeição 853.");
      // The message names no instalment, so one is enough even if several fall on that day.
      return;
    }
  }
}

void ValidateNotaCreditoDebito(Validation& v, const ::nfe::Nfe& nota) {
  const std::string& fin = nota.finalidade_emissao();
  // For the other purposes neither type may be filled in. The prepayment rule runs only on this
  // path; credit and debit notes refuse such keys further down.
  if (fin != "cred" && fin != "deb") {
    if (!nota.tipo_nota_debito().empty()) {
      v.AddMessage(
          "Tipo de nota de débito só pode ser informado quando a finalidade é NOTA DE DÉBITO");
    }
    if (!nota.tipo_nota_credito().empty()) {
      v.AddMessage(
          "Tipo de nota de crédito só pode ser informado quando a finalidade é NOTA DE CRÉDITO");
    }
    ValidatePagAntecipado(v, nota);
    return;
  }
  if (fin == "deb") {
    if (!nota.tipo_nota_credito().empty()) {
      v.AddMessage("Tipo de nota de crédito não pode ser informado em uma NOTA DE DÉBITO");
    }
    // The code is compared as text with its leading zero. "1" fails the length and never reaches
    // the list, while "09" has the right length and fails there.
    if (v.IsFilled("Tipo de nota de débito", nota.tipo_nota_debito(), 2, 2)) {
      v.IsIn(Sprintf("Tipo de nota de débito inválido: '%s'. Informe um código entre 01 e 08",
                     {nota.tipo_nota_debito()}),
             nota.tipo_nota_debito(), {"01", "02", "03", "04", "05", "06", "07", "08"});
    }
  } else {
    if (!nota.tipo_nota_debito().empty()) {
      v.AddMessage("Tipo de nota de débito não pode ser informado em uma NOTA DE CRÉDITO");
    }
    if (v.IsFilled("Tipo de nota de crédito", nota.tipo_nota_credito(), 2, 2)) {
      v.IsIn(Sprintf("Tipo de nota de crédito inválido: '%s'. Informe um código entre 01 e 06",
                     {nota.tipo_nota_credito()}),
             nota.tipo_nota_credito(), {"01", "02", "03", "04", "05", "06"});
    }
  }
  // From here on the rules are the same for credit and debit notes.
  if (!nota.pag_antecipado_refs().empty()) {
    v.AddMessage(
        "Chaves de pagamento antecipado não podem ser informadas em nota de crédito/débito; "
        "informe-as na NF-e de "
        "fornecimento que abate a antecipação");
  }
  if (!nota.duplicatas().empty()) v.AddMessage("Nota de crédito/débito não pode conter duplicatas");
  if (!nota.ibs_cbs_habilitado()) {
    v.AddMessage(
        "Nota de crédito/débito é um ajuste exclusivo de IBS/CBS (Reforma Tributária); habilite o "
        "destaque de IBS e "
        "CBS nas configurações de DF-e para emiti-la");
  }
  ValidateNotaCreditoDebitoImpostos(v, nota);
}

void ValidateNotaCreditoDebitoImpostos(Validation& v, const ::nfe::Nfe& nota) {
  // Counted from 1, so the number in the message is the product's position as a person would count
  // it.
  int n = 0;
  for (const auto& item : nota.produtos()) {
    ++n;
    const auto& imp = item.impostos();
    // One positive amount among these is enough, and the product gets a single message however
    // many there are.
    if (imp.icms().valor() > 0 || imp.icms().stvalor() > 0 || imp.icms().creditovalor() > 0 ||
        imp.ipi().valor() > 0 || imp.pis().valor() > 0 || imp.cofins().valor() > 0) {
      v.AddMessage(
          "Item %d (%s): nota de crédito/débito só pode destacar IBS/CBS; zere os valores de ICMS, "
          "IPI, PIS e COFINS "
          "do item",
          {n, item.produto_nome()});
    }
    if (!imp.has_ibscbs() || imp.ibscbs().cst().empty() || imp.ibscbs().c_class_trib().empty()) {
      v.AddMessage(
          "Item %d (%s): informe o CST e a classificação tributária (cClassTrib) de IBS/CBS",
          {n, item.produto_nome()});
    }
  }
}

void ValidatePagAntecipado(Validation& v, const ::nfe::Nfe& nota) {
  const std::string& fin = nota.finalidade_emissao();
  // Repeats the caller's condition on the purpose, so the function gives the same answer when
  // called by itself.
  if (fin == "cred" || fin == "deb" || nota.pag_antecipado_refs().empty()) return;
  if (EhNfce(nota)) {
    v.AddMessage("NFC-e não pode informar chaves de pagamento antecipado");
    return;
  }
  // The list isn't empty at this point, so only the upper limit can fail. The keys are still
  // checked one by one afterwards.
  v.InRangeInt("Máximo de 99 chaves de pagamento antecipado por nota",
               nota.pag_antecipado_refs_size(), 1, 99);
  for (const auto& chave : nota.pag_antecipado_refs()) {
    if (!dv::dfeutil::ValidaChaveDeAcesso(chave)) {
      v.AddMessage(
          "Chave de pagamento antecipado inválida: '%s'. Informe a chave de acesso da nota de "
          "débito de pagamento "
          "antecipado",
          {chave});
    }
  }
}

namespace {

// This and the next function hold the type codes that can't be sent without a referenced document.
// ValidateItemReferenciado picks its cases by a different set, so a new code has to be considered
// in both places.
bool DebitoExigeReferencia(std::string_view t) { return t == "03" || t == "04"; }
bool CreditoExigeReferencia(std::string_view t) {
  return t == "01" || t == "03" || t == "04" || t == "06";
}

// The key of the reference the item adjusts: by its reference id, or the only
// reference of the note.
std::string ChaveReferenciadaDoItem(const ::nfe::Nfe& nota, const ::nfe::ItemModel& item) {
  for (const auto& r : nota.referencias()) {
    // Without the empty test, a product with no reference id would match a reference that has a
    // blank id.
    if (!item.referencia_id().empty() && r.id() == item.referencia_id()) return r.chave();
  }
  // Also reached when the product's id matches nothing, so with a single reference that one is
  // used regardless.
  if (nota.referencias_size() == 1) return nota.referencias(0).chave();
  // An empty result means the choice is open: no references, or several and none matching.
  return "";
}

}  // namespace

void ValidateNotaCreditoDebitoReferencias(Validation& v, const ::nfe::Nfe& nota) {
  const std::string& fin = nota.finalidade_emissao();
  const bool exige = (fin == "deb" && DebitoExigeReferencia(nota.tipo_nota_debito())) ||
                     (fin == "cred" && CreditoExigeReferencia(nota.tipo_nota_credito()));
  if (exige && nota.referencias().empty()) {
    // The two types are printed side by side because ValidateNotaCreditoDebito allows only the one
    // that fits the purpose; the other adds nothing to the text.
    v.AddMessage(
        "Nota de crédito/débito do tipo '%s%s' exige a chave de acesso do documento fiscal "
        "relacionado na aba "
        "'REFERÊNCIAS'",
        {nota.tipo_nota_debito(), nota.tipo_nota_credito()});
  }
  ValidateItemReferenciado(v, nota);
  ValidateAjusteCompetencia(v, nota);
}

void ValidateItemReferenciado(Validation& v, const ::nfe::Nfe& nota) {
  const std::string& fin = nota.finalidade_emissao();
  const bool aplica = (fin == "deb" && nota.tipo_nota_debito() != "03") ||
                      (fin == "cred" && nota.tipo_nota_credito() == "06");
  // No references is not an error here. The caller has already reported it for the types that need
  // one, and for the rest the products have nothing to point to.
  if (!aplica || nota.referencias().empty()) return;
  int n = 0;
  for (const auto& item : nota.produtos()) {
    ++n;
    // Positions in the referenced note start at 1, and an unset protobuf number reads as 0, so
    // this catches both missing and negative values.
    if (item.referencia_n_item() < 1) {
      v.AddMessage("Item %d (%s): informe a qual item da nota referenciada este ajuste corresponde",
                   {n, item.produto_nome()});
    }
    if (ChaveReferenciadaDoItem(nota, item).empty()) {
      v.AddMessage(
          "Item %d (%s): informe qual das notas da aba 'REFERÊNCIAS' este ajuste corresponde",
          {n, item.produto_nome()});
    }
  }
}

void ValidateAjusteCompetencia(Validation& v, const ::nfe::Nfe& nota) {
  int n = 0;
  for (const auto& item : nota.produtos()) {
    ++n;
    // The helper returns just the complaint, empty when all is well; the product's number and name
    // are added here. No purpose is tested, so this runs for every note being sent.
    const std::string msg = MensagemCompetenciaAjuste(item);
    if (!msg.empty()) v.AddMessage("Item %d (%s): %s", {n, item.produto_nome(), msg});
  }
}

std::string MensagemCompetenciaAjuste(const ::nfe::ItemModel& item) {
  const auto& ic = item.impostos().ibscbs();
  // Only this function insists that the period be filled in. MensagemCompetenciaAjusteInformada
  // accepts a blank, for callers that check a product still being edited.
  if (ic.cst() == "811" && ic.competencia_apuracao().empty()) {
    return "informe a competência (mês e ano) que está sendo ajustada na aba 'IBS e CBS'";
  }
  return MensagemCompetenciaAjusteInformada(item);
}

std::string MensagemCompetenciaAjusteInformada(const ::nfe::ItemModel& item) {
  const auto& ic = item.impostos().ibscbs();
  const std::string& c = ic.competencia_apuracao();
  if (ic.cst() != "811" || c.empty()) return "";
  // Expects text like 2026-07. The size is tested first because the later reads at positions 4 and
  // 5 depend on it. Once both month characters are known to be digits, comparing them as text with
  // "01" and "12" is a numeric comparison.
  const bool forma = c.size() == 7 && SoNumeros(c.substr(0, 4)) && c[4] == '-' &&
                     SoNumeros(c.substr(5, 2)) && c.substr(5, 2) >= "01" && c.substr(5, 2) <= "12";
  if (!forma) return "competência inválida. Informe o mês e o ano, como 07/2026";
  // Written in the same year-month shape as the input, so text order is time order: "2026-09"
  // sorts before "2026-10". The current month passes, and the month turns at São Paulo's midnight.
  const std::string atual = absl::FormatTime("%Y-%m", absl::Now(), Zona("America/Sao_Paulo"));
  if (c > atual) {
    return Sprintf(
        "a competência %s ainda não aconteceu. O ajuste é sempre de um período já apurado ou do "
        "mês corrente",
        {c.substr(5, 2) + "/" + c.substr(0, 4)});
  }
  return "";
}

// ============================================================================
// Company certificate
// ============================================================================

void ValidateCertificadoByContext(const Context& /*ctx*/, Validation& v,
                                  const ::config::Config& cfg) {
  // A blank id stands for settings that couldn't be loaded, including the empty default that
  // ValidateEnvioNota passes in place of a null pointer.
  if (cfg.id().empty()) {
    v.AddMessage("Não foi possível acessar as configurações.");
    return;
  }
  const auto& cert = cfg.dfe().certificado();
  constexpr int64_t kMin = -62135596800;
  constexpr int64_t kMax = 253402300799;
  const auto& val = cert.validade();
  // A missing or out-of-range expiry is taken to mean that no certificate was uploaded. Returning
  // here also keeps such a value out of the comparison below. Unlike in TempoValido, the zero time
  // passes this test and is then reported as expired.
  if (!cert.has_validade() || val.seconds() < kMin || val.seconds() > kMax || val.nanos() < 0 ||
      val.nanos() > 999'999'999) {
    v.AddMessage(
        "Certificado ainda nao enviado, para realizar essa operacao, é preciso fazer upload do "
        "certificado");
    return;
  }
  if (Instante(val) < absl::Now()) v.AddMessage("Certificado expirado!");
}

}  // namespace dv::nfe
