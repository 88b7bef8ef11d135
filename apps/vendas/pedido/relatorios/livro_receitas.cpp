/*
 * Builds the optical prescription register as an HTML page for a period. LivroReceitas checks the
 * permission, works out the period, reads the sales page by page and feeds them to a Livro, which
 * groups them by day and numbers them. The finished data goes to the page template through the
 * DescribeRecord tables, which link field names to members. Sales must reach Livro in order of
 * creation, since a new day is opened by comparing with the last one alone; the query's sorting
 * provides that.
 */
#include "apps/vendas/pedido/relatorios/livro_receitas.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/time/civil_time.h"
#include "apps/vendas/pedido/alteracao.h"
#include "date/date.h"
#include "file/files.h"
#include "filter/builders.h"
#include "grpc/status_errors.h"
#include "number/number.h"
#include "str/strings.h"
#include "timezone/timezone.h"
#include "tpl/value.h"
#include "types/time.h"
#include "types/timestamp.h"

namespace dv::pedido {

// The strings are the names registered for the members. Nothing but this table links the two, so a
// new member needs its own line here to become part of the record.
void DescribeRecord(tpl::Record<GrauImpresso>& r, const GrauImpresso*) {
  using G = GrauImpresso;
  r.Name("grauImpresso")
      .Field("Esferico", &G::Esferico)
      .Field("Cilindro", &G::Cilindro)
      .Field("Eixo", &G::Eixo)
      .Field("Adicao", &G::Adicao)
      .Field("Dnp", &G::Dnp)
      .Field("DnpPerto", &G::DnpPerto)
      .Field("Prisma", &G::Prisma);
}

namespace livro {

void DescribeRecord(tpl::Record<LivroPar>& r, const LivroPar*) {
  using P = LivroPar;
  r.Name("livroReceitaPar")
      .Field("Numero", &P::Numero)
      .Field("Uso", &P::Uso)
      .Field("Lente", &P::Lente)
      .Field("AlturaOd", &P::AlturaOd)
      .Field("AlturaOe", &P::AlturaOe);
}
void DescribeRecord(tpl::Record<LivroLinha>& r, const LivroLinha*) {
  using L = LivroLinha;
  r.Name("livroReceitaLinha")
      .Field("Ordem", &L::Ordem)
      .Field("Hora", &L::Hora)
      .Field("PedidoNumero", &L::PedidoNumero)
      .Field("Cliente", &L::Cliente)
      .Field("Endereco", &L::Endereco)
      .Field("Medico", &L::Medico)
      .Field("TipoReceita", &L::TipoReceita)
      .Field("DataReceita", &L::DataReceita)
      .Field("Origem", &L::Origem)
      .Field("Reposicao", &L::Reposicao)
      .Field("Od", &L::Od)
      .Field("Oe", &L::Oe)
      .Field("LenteContato", &L::LenteContato)
      .Field("Pares", &L::Pares);
}
void DescribeRecord(tpl::Record<LivroDia>& r, const LivroDia*) {
  using D = LivroDia;
  r.Name("livroReceitaDia")
      .Field("Data", &D::Data)
      .Field("Semana", &D::Semana)
      .Field("Linhas", &D::Linhas);
}
// The header members are inherited, and a pointer such as &Cabecalho::Org has the base class in
// its type. The casts turn it into a pointer to a member of LivroDados, the type this record is
// declared for.
void DescribeRecord(tpl::Record<LivroDados>& r, const LivroDados*) {
  using D = LivroDados;
  using paginas::Cabecalho;
  r.Name("livroReceitasData")
      .Field("DadosRelatorio",
             static_cast<paginas::DadosCabecalho D::*>(&Cabecalho::DadosRelatorio))
      .Field("Org", static_cast<org::Org D::*>(&Cabecalho::Org))
      .Field("LogoSrc", static_cast<std::string D::*>(&Cabecalho::LogoSrc))
      .Field("GeradoEm", static_cast<std::string D::*>(&Cabecalho::GeradoEm))
      .Field("Inicio", &D::Inicio)
      .Field("Fim", &D::Fim)
      .Field("EnderecoEmpresa", &D::EnderecoEmpresa)
      .Field("LocalEData", &D::LocalEData)
      .Field("Otico", &D::Otico)
      .Field("Registros", &D::Registros)
      .Field("Dias", &D::Dias);
}

namespace {

const absl::TimeZone& Fortaleza() { return timezone::BusinessZone(); }

std::string Dia(absl::Time t) { return absl::FormatTime("%d/%m/%Y", t, Fortaleza()); }

std::string Semana(absl::CivilDay d) {
  switch (absl::GetWeekday(d)) {
    case absl::Weekday::sunday:
      return "Domingo";
    case absl::Weekday::monday:
      return "Segunda-feira";
    case absl::Weekday::tuesday:
      return "Terça-feira";
    case absl::Weekday::wednesday:
      return "Quarta-feira";
    case absl::Weekday::thursday:
      return "Quinta-feira";
    case absl::Weekday::friday:
      return "Sexta-feira";
    case absl::Weekday::saturday:
      return "Sábado";
  }
  return "";
}

// A type outside the two known ones is printed as stored instead of being dropped.
std::string TipoDaReceita(std::string_view tipo) {
  if (tipo == "OCULOS") return "Óculos";
  if (tipo == "LENTE_CONTATO") return "Lente de contato";
  return std::string(tipo);
}

// Zero means the height was not filled in and prints as a dash, so it is not read as a
// measurement.
std::string Altura(double v) { return v == 0 ? "—" : number::GetFormattedFloat(v); }

types::Time NaZona(absl::Time t) { return types::Time(t, paginas::ZonaDaCompetencia()); }

}  // namespace

// Limits found in the filter come first, and valid created_at fields then replace them, widened to
// the start or end of their day in the zone used by NaZona. An invalid timestamp is ignored and
// leaves the filter's limit standing. Both ends are required, whichever source they come from.
absl::StatusOr<Periodo> PeriodoLivroReceitas(const ::pedido::ListPedidoRequest& req) {
  std::optional<absl::Time> inicio, fim;
  relatorio::LimitesDeCriacao(req.filter(), inicio, fim);
  if (req.has_created_at_gte() && date::IsValidTimestamp(&req.created_at_gte()))
    inicio = date::GetStartOfTheDay(NaZona(types::Instante(req.created_at_gte()))).instant();
  if (req.has_created_at_lte() && date::IsValidTimestamp(&req.created_at_lte()))
    fim = date::GetEndOfTheDay(NaZona(types::Instante(req.created_at_lte()))).instant();
  if (!inicio || !fim) return grpcutil::ErrorInvalidArgument(kPeriodoIncompleto);
  // Equal limits pass; only an end before the start is refused.
  if (*fim < *inicio)
    return grpcutil::ErrorInvalidArgument(
        "Período inválido: a data final é anterior à data inicial");
  return Periodo{*inicio, *fim};
}

// Blank parts vanish together with their separators. A full address reads "Rua A, 10 - Centro -
// Fortaleza/CE - CEP 60000-000", and without street and district just "Fortaleza/CE - CEP
// 60000-000" is left.
std::string EnderecoDaPessoa(const ::pedido::Pessoa& p) {
  const std::string rua =
      str::JoinNonEmpty(", ", {p.endendereco(), p.endnumero(), p.endcomplemento()});
  const std::string cidade = str::JoinNonEmpty("/", {p.endcidade(), p.enduf()});
  // The prefix is added only to a filled CEP: "CEP " on its own would not be empty, and the join
  // below would keep it.
  const std::string cep = str::TrimSpace(p.endcep()).empty() ? "" : "CEP " + p.endcep();
  return str::JoinNonEmpty(" - ", {rua, p.endbairro(), cidade, cep});
}

Livro::Livro(const ::org::Org& org, const ::config::OticaConfig& otico, Periodo periodo,
             absl::Time agora) {
  report::RelatorioModel m;
  m.org = org;
  // Assigns just the inherited header part of d_; the register's own fields are filled in
  // afterwards. The criterion has to come after this line, or the new header would overwrite it.
  static_cast<paginas::Cabecalho&>(d_) =
      paginas::MontaCabecalho(m, "Livro de registro de receitas", agora, Fortaleza());
  d_.Inicio = Dia(periodo.inicio);
  d_.Fim = Dia(periodo.fim);
  d_.DadosRelatorio.Criterio = absl::StrCat("Período: ", d_.Inicio, " a ", d_.Fim);
  const std::string cidade = str::JoinNonEmpty("/", {org.endcidade(), org.enduf()});
  d_.EnderecoEmpresa = str::JoinNonEmpty(
      " - ",
      {str::JoinNonEmpty(", ", {org.endendereco(), org.endnumero()}), org.endbairro(), cidade});
  d_.LocalEData = str::JoinNonEmpty(", ", {cidade, Dia(agora)});
  d_.Otico = str::JoinNonEmpty(
      " · ", {otico.otico_responsavel_nome(), otico.otico_responsavel_registro()});
}

// Looks only at the last day, so sales have to arrive sorted by creation time; otherwise one date
// would be opened twice. Two sales on 10/03 and one on 11/03 give two days, with the order numbers
// running 1, 2, 3 across them.
void Livro::Adiciona(const ::pedido::Pedido& doc) {
  const absl::Time criado = types::Instante(doc.createdat());
  const std::string data = Dia(criado);
  if (d_.Dias.empty() || d_.Dias.back().Data != data)
    d_.Dias.push_back({data, Semana(absl::ToCivilDay(criado, Fortaleza())), {}});
  const auto& otica = doc.otica();
  const auto& r = otica.receita();
  LivroLinha l;
  // One counter serves as both the running number of the line and the total shown for the
  // register, and it does not restart with a new day.
  l.Ordem = ++d_.Registros;
  l.Hora = absl::FormatTime("%H:%M", criado, Fortaleza());
  l.PedidoNumero = doc.numero();
  l.Cliente = doc.pessoa().nome();
  l.Endereco = EnderecoDaPessoa(doc.pessoa());
  l.Medico = str::JoinNonEmpty(" · ", {r.medico_nome(), r.medico_registro()});
  l.TipoReceita = TipoDaReceita(r.tipo());
  l.DataReceita = DataOtica(r.has_data(), r.data());
  l.Origem = RotuloOrigemDaReceita(r);
  l.Reposicao = r.origem() == "REPOSICAO_MESMO_GRAU";
  l.Od = GrauDaReceita(otica.od());
  l.Oe = GrauDaReceita(otica.oe());
  l.LenteContato = LenteContatoDaReceita(otica.lente_contato());
  // Pairs are numbered from 1 again in each sale.
  int64_t n = 0;
  for (const auto& par : otica.pares())
    l.Pares.push_back(
        {++n, UsoDoPar(par), LenteDoPar(par), Altura(par.altura_od()), Altura(par.altura_oe())});
  d_.Dias.back().Linhas.push_back(std::move(l));
}

absl::StatusOr<std::string> Livro::Html() const {
  return paginas::RenderizaPagina("livro_receitas.html", tpl::ToValue(d_));
}

// The permission is checked before anything is read. A failure in listing, customer update or
// configuration ends the call with an error, so a partly filled register is not returned.
absl::StatusOr<std::string> LivroReceitas(Service& s, const Context& ctx,
                                          const ::pedido::ListPedidoRequest& req,
                                          const FontesDoLivro& fontes, absl::Time agora) {
  if (!TemPermissao(s, ctx, kPermissaoDoLivro)) return absl::PermissionDeniedError(kSemPermissao);
  auto periodo = PeriodoLivroReceitas(req);
  if (!periodo.ok()) return periodo.status();

  ::pedido::ListPedidoRequest lista;
  // A new request is built instead of passing on the caller's: just the period is carried over,
  // and other conditions in the incoming filter do not narrow the register.
  lista.add_types("ped");
  ::Filter* f = lista.mutable_filter();
  google::protobuf::Timestamp de, ate;
  de.set_seconds(absl::ToUnixSeconds(periodo->inicio));
  ate.set_seconds(absl::ToUnixSeconds(periodo->fim));
  // Both a missing and an empty prescription type are ruled out. Sorting by createdAt serves the
  // grouping by day, and id settles ties, so sales created at the same instant keep their place
  // between pages and are not repeated or skipped.
  filter::Builder(f)
      .NotNull("otica.receita.tipo")
      .Ne("otica.receita.tipo", "")
      .Ne("situacao", "CANCELADO")
      .Gte("createdAt", de)
      .Lte("createdAt", ate)
      .OrderByAsc("createdAt")
      .OrderByAsc("id");
  f->set_limit(static_cast<int64_t>(fontes.porPagina));

  std::optional<Livro> livro;
  ::config::OticaConfig otico;
  // Needs porPagina above zero, because a page counts as the last one when it holds fewer sales
  // than that. With 50 per page and 100 sales, a third, empty page ends the loop.
  for (int64_t pagina = 1;; ++pagina) {
    f->set_page(pagina);
    auto listados = s.PedidoServer->List(ctx, lista);
    if (!listados.ok()) return listados.status();
    auto& docs = static_cast<::pedido::ListPedidoResponse&>(**listados);
    for (auto& d : *docs.mutable_pedidolist()) {
      // Works on the documents of the page in place, before they are added, so the lines show the
      // updated customer.
      if (fontes.atualizaCliente) {
        if (auto st = fontes.atualizaCliente(d); !st.ok()) return st;
      }
    }
    // Done on the first page even if it is empty, so a period without sales still gives a page
    // with its header and no days.
    if (!livro) {
      // The company's optician, once the sales are known to be readable.
      if (s.configuracao) {
        auto cfg = s.configuracao(ctx);
        if (!cfg.ok())
          return grpcutil::ErrorInternal(absl::StrCat(kFalhaConfiguracao, cfg.status().message()));
        otico = cfg->vendas().otica();
      }
      livro.emplace(fontes.org ? fontes.org() : ::org::Org(), otico, *periodo, agora);
    }
    for (const auto& d : docs.pedidolist()) livro->Adiciona(d);
    if (static_cast<size_t>(docs.pedidolist_size()) < fontes.porPagina) break;
  }
  // livro is set by now: the loop runs at least once, and its only way out that does not return
  // comes after the emplace.
  return livro->Html();
}

}  // namespace livro
}  // namespace dv::pedido
