/*
 * Turns the optical part of a sales document into printed text, in two forms.
 * OticaImpressaoDoPedido builds one multi-line block with the prescription as written, while
 * FolhasOsLaboratorio builds one keyed sheet per pair, with the formula recalculated for that
 * pair's use. Both rest on the same small formatters, which answer a missing value with a dash or
 * an empty text. Empty parts are then dropped when a line is joined, so a caller never has to test
 * for them first. The functions keep no state between calls.
 */
#include "apps/vendas/pedido/relatorios/otica_impressos.h"

#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "apps/vendas/pedido/garantia.h"
#include "apps/vendas/pedido/relatorios/impressao_bobina.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "types/timestamp.h"

namespace dv::pedido {
namespace {

// Doubles as a marker: LinhaGrauReceita compares formatted texts with it to decide what to leave
// out, so the formatters must return this same constant for a missing value.
constexpr std::string_view kAusente = "—";

// Scans the table in order for an exact, case-sensitive match. An unknown or blank code gives an
// empty text rather than the raw code, and the joins in the callers then drop it.
std::string Rotulo(std::string_view codigo,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> tabela) {
  for (const auto& [c, r] : tabela)
    if (c == codigo) return std::string(r);
  return "";
}

std::string RotuloUso(std::string_view uso) {
  return Rotulo(uso, {{"LONGE", "Longe"},
                      {"PERTO", "Perto"},
                      {"MULTIFOCAL", "Multifocal"},
                      {"BIFOCAL", "Bifocal"},
                      {"OCUPACIONAL", "Ocupacional"}});
}

std::string RotuloMontagem(std::string_view montagem) {
  return Rotulo(montagem, {{"ARO_FECHADO", "Aro fechado"},
                           {"FIO_NYLON", "Fio de nylon"},
                           {"PARAFUSADA", "Parafusada"}});
}

// The source order is added only for a repeated prescription that carries a number, as in
// "Reposição do mesmo grau · pedido de origem 12". With another origin a filled number is ignored.
std::string RotuloOrigem(const ::pedido::OticaReceita& r) {
  std::string rotulo = Rotulo(r.origem(), {{"RECEITA_MEDICA", "Receita médica"},
                                           {"EXAME_LOJA", "Exame na loja"},
                                           {"REPOSICAO_MESMO_GRAU", "Reposição do mesmo grau"}});
  if (r.origem() == "REPOSICAO_MESMO_GRAU" && !r.pedido_origem_numero().empty())
    rotulo += " · pedido de origem " + r.pedido_origem_numero();
  return rotulo;
}

// Zero is read as not informed, so a measure that is truly 0 prints as the dash too.
std::string Medida(double v) {
  return v == 0 ? std::string(kAusente) : number::GetFormattedFloat(v);
}
// Used for cylinder and addition, where zero means there is none. The sphere goes straight to
// Dioptria instead, because "0,00" is a real sphere and must be printed.
std::string DioptriaOuAusente(double v) { return v == 0 ? std::string(kAusente) : Dioptria(v); }
std::string Eixo(int eixo) { return eixo == 0 ? std::string(kAusente) : absl::StrCat(eixo, "°"); }

// Presence alone is not enough: a submessage that is present but has no field set serializes to
// zero bytes and counts as not filled.
bool Preenchida(bool presente, const google::protobuf::Message& m) {
  return presente && m.ByteSizeLong() > 0;
}

}  // namespace

std::string Dioptria(double v) {
  // The formatter already writes the minus sign, so only the plus is added by hand. Zero gets no
  // sign: 1.25 gives "+1,25" and 0 gives "0,00".
  std::string t = number::FormatMoney(v, "BRL_NOPREFIX", 2);
  return v > 0 ? "+" + t : t;
}

// The sign of the prism is dropped by fabs, leaving the base text to tell the direction: 1.5 with
// base "BN" prints "1,50 BN". A zero prism hides the base as well, and a blank base leaves the
// number alone.
std::string PrismaDaFormula(const ::pedido::OticaFormula& f) {
  if (f.prisma() == 0) return std::string(kAusente);
  return str::JoinNonEmpty(
      " ", {number::FormatMoney(std::fabs(f.prisma()), "BRL_NOPREFIX", 2), f.base_prisma()});
}

std::string DataOtica(bool presente, const google::protobuf::Timestamp& ts) {
  // Must come before the conversion, so an unset time gives an empty text instead of a date near
  // 1970.
  if (!GarantiaDataDefinida(presente, ts)) return "";
  // The zone decides the day: at three hours behind UTC, 2026-01-05T02:00Z prints as 04/01/2026.
  return absl::FormatTime("%d/%m/%Y", types::Instante(ts), timezone::BusinessZone());
}

// Formats the formula as prescribed, with no transposition and no addition summed into the sphere.
// The values fill GrauImpresso by position and every field is a string, so a swapped pair would
// still compile and print under the wrong label.
GrauImpresso GrauDaReceita(const ::pedido::OticaFormula& f) {
  return {Dioptria(f.esferico()), DioptriaOuAusente(f.cilindro()),
          Eixo(f.eixo()),         DioptriaOuAusente(f.adicao()),
          Medida(f.dnp()),        Medida(f.dnp_perto()),
          PrismaDaFormula(f)};
}

// Works out one eye for one pair in two steps: first the use of the pair settles sphere, addition
// and DNP, then a positive cylinder is transposed. Sphere 1, cylinder +0.5, axis 90 and addition 2
// for "PERTO" becomes sphere 3, then 3.5 with cylinder -0.5 at axis 180. Any use other than
// "LONGE" and "PERTO", blank included, keeps the addition as a separate value.
GrauNoPar GrauNoParDaFormula(const ::pedido::OticaFormula& f, std::string_view uso) {
  double esferico = f.esferico(), adicao = f.adicao(), dnp = f.dnp();
  if (uso == "LONGE") {
    adicao = 0;
  } else if (uso == "PERTO") {
    // There is no fallback to the distance DNP: a near pair whose near DNP is zero prints the
    // dash.
    dnp = f.dnp_perto();
    // The sum must come before the addition is cleared on the next line. After it the sheet shows
    // the dash for addition, so the value is not applied twice.
    esferico = number::R2(esferico + adicao);
    adicao = 0;
  }
  double cilindro = f.cilindro();
  int eixo = f.eixo();
  GrauNoPar g;
  // The same lens written with a negative cylinder: the cylinder is added to the sphere, its sign
  // is flipped and the axis turns by 90 degrees. Zero and negative cylinders pass through
  // untouched.
  if (cilindro > 0) {
    esferico = number::R2(esferico + cilindro);
    cilindro = -cilindro;
    // Going up or down by 90 keeps an axis of 1 to 180 inside that range: 30 becomes 120, 90
    // becomes 180 and 135 becomes 45. Zero means no axis was given and stays zero, so it still
    // prints as the dash.
    if (eixo != 0) eixo = eixo <= 90 ? eixo + 90 : eixo - 90;
    g.transposto = true;
  }
  g.esferico = Dioptria(esferico);
  g.cilindro = DioptriaOuAusente(cilindro);
  g.eixo = Eixo(eixo);
  g.adicao = DioptriaOuAusente(adicao);
  g.dnp = Medida(dnp);
  g.prisma = PrismaDaFormula(f);
  return g;
}

std::string LinhaGrauReceita(std::string_view olho, const ::pedido::OticaFormula& f) {
  const GrauImpresso g = GrauDaReceita(f);
  std::vector<std::string> partes;
  // An axis has no meaning without a cylinder, so it is printed only along with one. The sphere is
  // always there, which keeps the line from being just the eye's label.
  partes.push_back(g.Cilindro == kAusente ? g.Esferico
                                          : g.Esferico + " " + g.Cilindro + " × " + g.Eixo);
  if (g.Adicao != kAusente) partes.push_back("adição " + g.Adicao);
  if (g.Dnp != kAusente) partes.push_back("DNP " + g.Dnp);
  if (g.DnpPerto != kAusente) partes.push_back("DNP perto " + g.DnpPerto);
  if (g.Prisma != kAusente) partes.push_back("prisma " + g.Prisma);
  return std::string(olho) + " " + absl::StrJoin(partes, " · ");
}

// Covers only the eyes that have an addition and returns an empty text when neither has, which the
// prescription block then skips.
std::string LinhaPertoCalculado(const ::pedido::Otica& otica) {
  std::vector<std::string> olhos;
  for (const auto& [rotulo, f] :
       {std::pair<std::string_view, const ::pedido::OticaFormula*>{"OD", &otica.od()},
        {"OE", &otica.oe()}}) {
    if (f->adicao() <= 0) continue;
    // The cylinder stays as prescribed here, unlike on the lab sheet. Sphere -2 with addition 2,
    // cylinder -0.5 and axis 180 reads "OD 0,00 -0,50 × 180°".
    std::string t = std::string(rotulo) + " " + Dioptria(number::R2(f->esferico() + f->adicao()));
    if (f->cilindro() != 0)
      absl::StrAppend(&t, " ", Dioptria(f->cilindro()), " × ", Eixo(f->eixo()));
    olhos.push_back(std::move(t));
  }
  if (olhos.empty()) return "";
  return "Perto (calculado) · " + absl::StrJoin(olhos, " · ");
}

std::string RotuloOrigemDaReceita(const ::pedido::OticaReceita& r) { return RotuloOrigem(r); }

std::string UsoDoPar(const ::pedido::OticaPar& par) {
  return str::JoinNonEmpty(" · ", {RotuloUso(par.uso()), par.solar() ? "Solar" : ""});
}

std::string LenteDoPar(const ::pedido::OticaPar& par) {
  return str::JoinNonEmpty(" · ", {par.lente_descricao(), par.material(),
                                   par.indice().empty() ? "" : "índice " + par.indice()});
}

std::string ArmacaoDoPar(const ::pedido::OticaPar& par) {
  // A frame brought by the customer is announced even when it has no description. A shop frame
  // without one gives an empty text.
  if (par.armacao_do_cliente())
    return str::JoinNonEmpty(" · ", {"Armação do cliente", par.armacao_descricao()});
  return str::TrimSpace(par.armacao_descricao());
}

std::string LaboratorioDoPar(const ::pedido::OticaPar& par) {
  const auto& l = par.laboratorio();
  return str::JoinNonEmpty(" · ",
                           {l.pessoa_nome(), l.numero_os().empty() ? "" : "OS " + l.numero_os()});
}

std::string MedidasDaArmacao(const ::pedido::OticaMedidas& m) {
  std::vector<std::string> partes;
  // Measures equal to zero are left out altogether instead of printing a dash, so the line lists
  // only what was taken: "A 52 · Ponte 18 · Pantoscópico 8°".
  auto mede = [&](std::string_view rotulo, double v, std::string_view sufixo = "") {
    if (v != 0)
      partes.push_back(std::string(rotulo) + " " + number::GetFormattedFloat(v) +
                       std::string(sufixo));
  };
  mede("A", m.horizontal());
  mede("B", m.vertical());
  mede("Ponte", m.ponte());
  mede("Diagonal", m.diagonal());
  mede("Haste", m.haste());
  mede("Pantoscópico", m.pantoscopico(), "°");
  mede("Vértice", m.vertice());
  mede("Curvatura", m.curvatura(), "°");
  return absl::StrJoin(partes, " · ");
}

std::string RefacaoDoPar(const ::pedido::Otica& otica, const ::pedido::OticaPar& par) {
  // Without this guard a pair with no id would match the occurrences whose pair id is also blank.
  if (par.id().empty()) return "";
  const ::pedido::OticaOcorrencia* ultima = nullptr;
  for (const auto& o : otica.ocorrencias()) {
    if (o.par_id() != par.id()) continue;
    // A resolved occurrence no longer asks for a redo, even if it is the newest one.
    if (GarantiaDataDefinida(o.has_resolvida_em(), o.resolvida_em())) continue;
    // Keeps the latest opening time whatever the list order. With >= a tie goes to the occurrence
    // that comes later in the list.
    if (ultima == nullptr || types::Instante(o.aberta_em()) >= types::Instante(ultima->aberta_em()))
      ultima = &o;
  }
  if (ultima == nullptr) return "";
  const std::string prazo = DataOtica(ultima->has_novo_prazo(), ultima->novo_prazo());
  return str::JoinNonEmpty(
      " · ", {"REFAÇÃO / GARANTIA", ultima->motivo(),
              ultima->refazer().empty() ? "" : "refazer " + ultima->refazer(),
              ultima->chamado_numero().empty() ? "" : "chamado " + ultima->chamado_numero(),
              prazo.empty() ? "" : "novo prazo " + prazo});
}

std::string LinhaParReceita(int numero, const ::pedido::OticaPar& par) {
  std::vector<std::string> partes;
  partes.push_back(UsoDoPar(par));
  if (std::string l = LenteDoPar(par); !l.empty()) partes.push_back("lente " + l);
  partes.push_back(absl::StrJoin(par.tratamentos(), ", "));
  if (std::string a = ArmacaoDoPar(par); !a.empty())
    partes.push_back(par.armacao_do_cliente() ? a : "armação " + a);
  // Lowercased because the label falls in the middle of the line. A blank or unknown mounting
  // gives an empty part, which the final join drops.
  partes.push_back(str::ToLower(RotuloMontagem(par.montagem())));
  // One height is enough to print both, so the reader sees which eye lacks it: "altura OD — · OE
  // 19".
  if (par.altura_od() != 0 || par.altura_oe() != 0)
    partes.push_back(
        absl::StrCat("altura OD ", Medida(par.altura_od()), " · OE ", Medida(par.altura_oe())));
  return absl::StrFormat("Par %d: ", numero) + JuntaPreenchidos(" · ", partes);
}

std::string LenteContatoDaReceita(const ::pedido::OticaLenteContato& l) {
  auto olho = [](std::string_view rotulo, const ::pedido::OticaLenteContatoOlho& o) {
    std::string t =
        str::JoinNonEmpty(" ", {o.curva_base().empty() ? "" : "CB " + o.curva_base(),
                                o.diametro().empty() ? "" : "Ø " + o.diametro(), o.marca_modelo()});
    // The label is added only when the eye has some text, otherwise a bare "OD" would survive the
    // outer join.
    return t.empty() ? t : std::string(rotulo) + " " + t;
  };
  return str::JoinNonEmpty(" · ",
                           {olho("OD", l.od()), olho("OE", l.oe()),
                            l.descarte().empty() ? "" : "descarte " + str::ToLower(l.descarte())});
}

std::optional<OticaImpressao> OticaImpressaoDoPedido(const ::pedido::Otica* otica) {
  if (otica == nullptr || otica->ByteSizeLong() == 0) return std::nullopt;
  const auto& r = otica->receita();
  std::vector<std::string> linhas;
  const std::string data = DataOtica(r.has_data(), r.data());
  const std::string validade = DataOtica(r.has_validade(), r.validade());
  linhas.push_back(str::JoinNonEmpty(
      " · ", {str::JoinNonEmpty(" ", {r.medico_nome(), r.medico_registro()}),
              data.empty() ? "" : "receita de " + data,
              validade.empty() ? "" : "válida até " + validade, RotuloOrigem(r)}));
  // Either eye being filled prints both lines, so an eye left blank still appears, as "OE 0,00".
  if (Preenchida(otica->has_od(), otica->od()) || Preenchida(otica->has_oe(), otica->oe())) {
    linhas.push_back(LinhaGrauReceita("OD", otica->od()));
    linhas.push_back(LinhaGrauReceita("OE", otica->oe()));
    linhas.push_back(LinhaPertoCalculado(*otica));
    const double dp = otica->od().dnp() + otica->oe().dnp();
    if (dp > 0) linhas.push_back("DP " + number::GetFormattedFloat(dp) + " mm");
  }
  for (int i = 0; i < otica->pares_size(); ++i)
    linhas.push_back(LinhaParReceita(i + 1, otica->pares(i)));
  if (otica->has_lente_contato()) {
    const auto& l = otica->lente_contato();
    std::string caixas;
    if (l.caixas() == 1) caixas = "1 caixa";
    if (l.caixas() >= 2) caixas = absl::StrFormat("%d caixas", l.caixas());
    linhas.push_back(str::JoinNonEmpty(" · ", {LenteContatoDaReceita(l), caixas}));
  }
  if (!str::TrimSpace(r.obs()).empty()) linhas.push_back("Obs.: " + r.obs());
  std::string texto = JuntaPreenchidos("\n", linhas);
  // Data can be present and still print nothing, for example when only a validity that fails the
  // date test is set. The caller then gets no block rather than a title over an empty text.
  if (texto.empty()) return std::nullopt;
  return OticaImpressao{r.tipo() == "LENTE_CONTATO" ? "RECEITA · LENTE DE CONTATO" : "RECEITA",
                        std::move(texto)};
}

std::vector<OticaOsFolha> FolhasOsLaboratorio(const ::pedido::Pedido& doc,
                                              const ::config::OticaConfig& otico,
                                              std::string_view link, std::string_view legenda,
                                              absl::Time agora) {
  std::vector<OticaOsFolha> folhas;
  const auto& otica = doc.otica();
  const auto& r = otica.receita();
  const int n = otica.pares_size();
  for (int i = 0; i < n; ++i) {
    const auto& par = otica.pares(i);
    const GrauNoPar od = GrauNoParDaFormula(otica.od(), par.uso());
    const GrauNoPar oe = GrauNoParDaFormula(otica.oe(), par.uso());
    std::string formula;
    // These phrases must follow the branches of GrauNoParDaFormula, since they tell the lab which
    // calculation the numbers below went through.
    if (par.uso().empty())
      formula = "Receita completa: o uso do par não foi informado";
    else if (par.uso() == "LONGE")
      formula = "Longe";
    else if (par.uso() == "PERTO")
      formula = "Perto: esférico com a adição somada";
    else
      formula = "Longe com adição";
    if (od.transposto || oe.transposto) formula += " · transposta para cilindro negativo";
    // The JSON type keeps insertion order, so the order of the assignments below is the order of
    // the keys on the sheet. Empty values are written too, giving every sheet the same set of
    // keys.
    OticaOsFolha f;
    f["pedidoNumero"] = absl::StrCat(doc.numero());
    f["par"] = absl::StrFormat("Par %d de %d", i + 1, n);
    f["emitidaEm"] = absl::FormatTime("%d/%m/%Y %H:%M", agora, timezone::BusinessZone());
    f["refacao"] = RefacaoDoPar(otica, par);
    f["cliente"] = doc.pessoa().nome();
    f["clienteTelefone"] = doc.pessoa().telefone();
    f["medico"] = str::JoinNonEmpty(" · ", {r.medico_nome(), r.medico_registro()});
    f["dataReceita"] = DataOtica(r.has_data(), r.data());
    f["origem"] = RotuloOrigem(r);
    f["uso"] = UsoDoPar(par);
    f["formula"] = formula;
    // The heading changes along with the DNP that GrauNoParDaFormula picked for the same use.
    f["colunaDnp"] = par.uso() == "PERTO" ? "DNP perto" : "DNP";
    // The prefix "od" or "oe" builds the key names, so both eyes get the same seven fields. The
    // height comes from the pair, the other six texts from the calculated formula.
    for (const auto& [olho, g, altura] :
         {std::tuple<std::string, const GrauNoPar*, double>{"od", &od, par.altura_od()},
          {"oe", &oe, par.altura_oe()}}) {
      f[olho + "Esferico"] = g->esferico;
      f[olho + "Cilindro"] = g->cilindro;
      f[olho + "Eixo"] = g->eixo;
      f[olho + "Adicao"] = g->adicao;
      f[olho + "Dnp"] = g->dnp;
      f[olho + "Altura"] = Medida(altura);
      f[olho + "Prisma"] = g->prisma;
    }
    f["lente"] = LenteDoPar(par);
    f["tratamentos"] = absl::StrJoin(par.tratamentos(), ", ");
    f["armacao"] = ArmacaoDoPar(par);
    f["montagem"] = RotuloMontagem(par.montagem());
    f["medidas"] = MedidasDaArmacao(par.medidas());
    f["laboratorio"] = LaboratorioDoPar(par);
    f["enviadoEm"] = DataOtica(par.laboratorio().has_enviado_em(), par.laboratorio().enviado_em());
    f["previsao"] = DataOtica(par.laboratorio().has_previsao(), par.laboratorio().previsao());
    f["obs"] = par.obs();
    f["oticoResponsavel"] = str::JoinNonEmpty(
        " · ", {otico.otico_responsavel_nome(), otico.otico_responsavel_registro()});
    f["linkDocumento"] = std::string(link);
    f["linkDocumentoValidade"] = std::string(legenda);
    folhas.push_back(std::move(f));
  }
  return folhas;
}

}  // namespace dv::pedido
