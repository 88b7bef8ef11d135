// The kit of server-rendered management screens: page and widget templates,
// their style sheets and scripts, and the HTML component set ("Alert",
// "Checkbox", "Select", "head"). Installed at the start of every program
// (the terminal's too); no screen of the terminal renders it.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "file/customfs.h"
#include "file/embedded.h"
#include "jet/set.h"
#include "tpl/value.h"

namespace dv::ui {

// The kit's files in the order they are registered: the page templates, the
// widgets under "templates/ui/", then the assets under "templates/assets/".
std::span<const std::string_view> ArquivosDoKit();

// The kit's own files and its component files ("components/*.html").
const file::EmbeddedFS& KitDeTelas();
const file::EmbeddedFS& ComponentesDoKit();

// An HTML template set: the shared template functions, the component files
// and the caller's files that match a pattern, all parsed when it is made.
class ConjuntoHtml {
 public:
  // The component names and the caller's file paths, in parse order.
  std::vector<std::string> Nomes() const;
  // Renders a component by name with its parameters ({"Type": …, …}).
  absl::StatusOr<std::string> Componente(std::string_view nome, const tpl::Value& parametros) const;
  // Renders one of the caller's files; a component is included by its
  // path from the root ("/components/alert.html").
  absl::StatusOr<std::string> Executa(std::string_view caminho, const tpl::Value& dados) const;

 private:
  friend absl::StatusOr<std::shared_ptr<ConjuntoHtml>> NewTemplate(const file::EmbeddedFS&,
                                                                   std::string_view,
                                                                   const file::EmbeddedFS&);
  std::unique_ptr<jet::Set> set_;
  std::map<std::string, jet::Template, std::less<>> componentes_;
  std::map<std::string, jet::Template, std::less<>> arquivos_;
  std::vector<std::string> nomes_;
};

// Makes the set over the caller's files whose name matches `padrao` ("*.html",
// "*" and "?" wildcards on the file name); the components come from
// `componentes`. A file that does not parse fails the whole set.
absl::StatusOr<std::shared_ptr<ConjuntoHtml>> NewTemplate(
    const file::EmbeddedFS& fs, std::string_view padrao,
    const file::EmbeddedFS& componentes = ComponentesDoKit());

// Registers the kit's files in `destino` in the kit's order, then builds the
// component set over the component files themselves and "*.html". A
// component set that does not parse stops the start with the fatal log
// "erro ao carregar template de components" (field "error").
std::shared_ptr<ConjuntoHtml> InstalaKitDeTelas(
    file::CustomFS& destino = file::TemplateFS(), const file::EmbeddedFS& kit = KitDeTelas(),
    const file::EmbeddedFS& componentes = ComponentesDoKit());

}  // namespace dv::ui
