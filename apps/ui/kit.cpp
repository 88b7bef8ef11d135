/*
 * Keeps the ordered table of the kit's files and builds template sets that render components by
 * name and a caller's pages by path. NewTemplate parses everything up front through a loader that
 * looks among the components first and the caller's files second, so a broken file shows when the
 * set is made. Afterwards Componente and Executa just look up a parsed template and run it.
 * InstalaKitDeTelas copies the table's files into the destination and then builds a set from the
 * component files; a failure in either step is fatal.
 */
#include "apps/ui/kit.h"

#include <fnmatch.h>

#include <array>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/log.h"
#include "base/strings.h"
#include "tpl/render.h"

const dv::file::EmbeddedFS& KitDeTelasArquivos();
const dv::file::EmbeddedFS& KitDeTelasComponentes();

namespace dv::ui {
namespace {

// The order is visible through ArquivosDoKit and is the order of installation. Keep the size in
// step with the list: with too few entries the array is padded with empty paths, which
// InstalaKitDeTelas would then look up as files.
constexpr std::array<std::string_view, 45> kArquivos = {
    // pages
    "templates/crud.jet",
    "templates/crud_list.jet",
    "templates/crud_detail.jet",
    "templates/crud_filters.jet",
    "templates/datatable.jet",
    "templates/table.jet",
    "templates/table-ag-grid.jet",
    "templates/head.jet",
    // widgets
    "templates/ui/advanced_upload.jet",
    "templates/ui/alert.jet",
    "templates/ui/button.jet",
    "templates/ui/checkbox.jet",
    "templates/ui/ckeditor.jet",
    "templates/ui/cnpj_consulta.jet",
    "templates/ui/components.jet",
    "templates/ui/datetime.jet",
    "templates/ui/dropdown.jet",
    "templates/ui/editor.jet",
    "templates/ui/filters.jet",
    "templates/ui/loading.jet",
    "templates/ui/lookup.jet",
    "templates/ui/modal.jet",
    "templates/ui/nav_menu.jet",
    "templates/ui/numberbox.jet",
    "templates/ui/radio.jet",
    "templates/ui/select.jet",
    "templates/ui/textarea.jet",
    "templates/ui/textbox.jet",
    "templates/ui/upload.jet",
    "templates/ui/value_percentage.jet",
    // assets
    "templates/assets/components/modal-example.html",
    "templates/assets/components/modal.js",
    "templates/assets/css/custom.tailwind.css",
    "templates/assets/css/datatables.min.css",
    "templates/assets/css/elements_modal.css",
    "templates/assets/css/table-ag-grid.css",
    "templates/assets/css/tailwind.css",
    "templates/assets/css/tailwind.min.css",
    "templates/assets/css/ui-crud.css",
    "templates/assets/css/ui.css",
    "templates/assets/js/datatables.min.js",
    "templates/assets/js/ui-modal.js",
    "templates/assets/js/ui-numberbox.js",
    "templates/assets/js/ui-table.js",
    "templates/assets/js/utils.js",
};

// The component names and their files.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kComponentes = {{
    {"Alert", "components/alert.html"},
    {"Checkbox", "components/checkbox.html"},
    {"Select", "components/select.html"},
    {"head", "components/head.html"},
}};

// "templates/ui/alert.jet" gives "alert.jet", and a path without a slash comes back whole. The
// result points into the argument's bytes.
std::string_view NomeDoArquivo(std::string_view caminho) {
  size_t barra = caminho.rfind('/');
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

}  // namespace

std::span<const std::string_view> ArquivosDoKit() { return kArquivos; }
const file::EmbeddedFS& KitDeTelas() { return KitDeTelasArquivos(); }
const file::EmbeddedFS& ComponentesDoKit() { return KitDeTelasComponentes(); }

std::vector<std::string> ConjuntoHtml::Nomes() const { return nomes_; }

// The name is the one in kComponentes ("Alert"), not a path, and case counts. If rendering fails,
// the partial output is dropped and only the status is returned.
absl::StatusOr<std::string> ConjuntoHtml::Componente(std::string_view nome,
                                                     const tpl::Value& parametros) const {
  auto it = componentes_.find(nome);
  if (it == componentes_.end()) {
    return absl::NotFoundError(absl::StrCat("template: não há componente \"", ToAbsl(nome), "\""));
  }
  std::string out;
  if (auto st = set_->Execute(it->second, tpl::Value(), parametros, &out); !st.ok()) return st;
  return out;
}

// Only files that matched the pattern are here, so one that exists but did not match is also not
// found. The path must be exactly as stored: unlike the loader, this lookup does not strip a
// leading slash.
absl::StatusOr<std::string> ConjuntoHtml::Executa(std::string_view caminho,
                                                  const tpl::Value& dados) const {
  auto it = arquivos_.find(caminho);
  if (it == arquivos_.end()) {
    return absl::NotFoundError(absl::StrCat("template: não há \"", ToAbsl(caminho), "\""));
  }
  std::string out;
  if (auto st = set_->Execute(it->second, tpl::Value(), dados, &out); !st.ok()) return st;
  return out;
}

absl::StatusOr<std::shared_ptr<ConjuntoHtml>> NewTemplate(const file::EmbeddedFS& fs,
                                                          std::string_view padrao,
                                                          const file::EmbeddedFS& componentes) {
  // EmbeddedFS is a view of bytes built into the program: copied, it may be
  // read for as long as the set lives.
  auto loader = [fs, componentes](std::string_view caminho) -> absl::StatusOr<std::string> {
    // Templates include from the root, as in "/components/alert.html", while embedded paths have
    // no leading slash.
    if (!caminho.empty() && caminho.front() == '/') caminho.remove_prefix(1);
    // Components are tried first, so a caller's file at the same path as a component is never the
    // one loaded.
    if (const auto* f = componentes.Find(caminho)) return std::string(f->data);
    if (const auto* f = fs.Find(caminho)) return std::string(f->data);
    return absl::NotFoundError(absl::StrCat("template: não há \"", ToAbsl(caminho), "\""));
  };
  auto c = std::shared_ptr<ConjuntoHtml>(new ConjuntoHtml());
  c->set_ = std::make_unique<jet::Set>(loader, true);
  // The shared functions the engine does not already offer under that name.
  for (const auto& [nome, fn] : tpl::SharedFunctions()) {
    if (c->set_->Func(nome) == nullptr) c->set_->AddFunc(nome, fn);
  }
  // The names are fixed, so `componentes` must hold all four paths: one missing file fails the set
  // just as a parse error does. Components go first, which puts their names at the head of Nomes.
  for (const auto& [nome, caminho] : kComponentes) {
    auto t = c->set_->GetTemplate(caminho);
    if (!t.ok()) return t.status();
    c->componentes_.emplace(std::string(nome), std::move(*t));
    c->nomes_.emplace_back(nome);
  }
  // fnmatch needs terminated strings, which a string_view does not promise, hence the copies here
  // and below.
  const std::string p(padrao);
  for (const auto& f : fs.files()) {
    const std::string nome(NomeDoArquivo(f.path));
    // Only the last part of the path is matched, so "*.html" accepts "telas/aviso.html" whatever
    // its directory. A file that does not match is never parsed and may hold anything.
    if (fnmatch(p.c_str(), nome.c_str(), 0) != 0) continue;
    auto t = c->set_->GetTemplate(f.path);
    if (!t.ok()) return t.status();
    c->arquivos_.emplace(std::string(f.path), std::move(*t));
    c->nomes_.emplace_back(f.path);
  }
  return c;
}

std::shared_ptr<ConjuntoHtml> InstalaKitDeTelas(file::CustomFS& destino,
                                                const file::EmbeddedFS& kit,
                                                const file::EmbeddedFS& componentes) {
  for (std::string_view caminho : kArquivos) {
    const auto* f = kit.Find(caminho);
    // A path in the table with no file behind it stops the program at start, before any screen
    // asks for it.
    if (f == nullptr) {
      log::Fatal("erro ao adicionar arquivos com embed",
                 {log::Err(absl::StrCat("arquivo do kit ausente: ", ToAbsl(caminho)))});
    }
    destino.AddFile(f->path, f->data);
  }
  // The component files serve as the caller's files too, so each can be rendered by name through
  // Componente and by path through Executa, and Nomes lists both.
  auto c = NewTemplate(componentes, "*.html", componentes);
  if (!c.ok()) log::Fatal("erro ao carregar template de components", {log::Err(c.status())});
  // A failed result has no value to take, so this line relies on log::Fatal not returning.
  return *c;
}

}  // namespace dv::ui
