// The program's own text templates: every template shares one set of
// functions (money, numbers, masks, dates, ids, data URIs, versioned static
// paths), and the output is tidied by the template's file type — ".xml" is
// minified and loses its UTF-8 declaration, ".html" is minified, anything
// else comes out as rendered. Nothing is escaped.
#pragma once

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "file/embedded.h"
#include "tpl/exec.h"
#include "tpl/value.h"

namespace dv::tpl {

struct Rendered {
  std::string text;
  absl::Status status;
};

// Renders the file at `path` of a built-in folder. Every file of the path's
// folder is parsed first (each as a template named by its file name), so a
// template may call one defined in a sibling file; a subfolder beside them
// fails the render. On a failure midway, the text written so far (tidied)
// comes with the error.
Rendered RenderTemplate(const file::EmbeddedFS& files, std::string_view path, const Value& data,
                        const FuncMap& extra = {});
// Renders a template text; `name` only gives the file type. Nothing is
// returned on a failure.
Rendered RenderTemplateString(std::string_view name, std::string_view text, const Value& data,
                              const FuncMap& extra = {});

// The output tidied by the extension of `name` (exact, case included).
std::string MinifyTemplate(std::string_view text, std::string_view name);

// The functions every template gets.
const FuncMap& SharedFunctions();

// A date value by a reference-moment layout: date-times in their own zone,
// protobuf timestamps in America/Sao_Paulo, texts read as RFC 3339 or
// year-month-day (unreadable text comes back unchanged); nothing gives "".
std::string FormataData(const Value& value, std::string_view layout);

// "static/app-1a2b3c4d.css" for "static/app.css": the content-versioned path
// of a file under the working folder. Paths that leave it are refused.
absl::StatusOr<std::string> Static(std::string_view path);

}  // namespace dv::tpl
