/*
 * Merges an update request's record onto the stored one through protobuf reflection, so one
 * routine serves whatever record type the hook is given. The hook finds the record and the mask
 * inside the request, `MesclaAtualizacao` applies the paths to a working copy, and `MesclaCaminho`
 * walks each dotted path down both messages in step. Stored and incoming messages must share one
 * type, since descriptors taken from one side are used on the other.
 */
#include "grpc/plugins/service/mescla.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "common/metadata/metadata.pb.h"
#include "dao/crud.h"

namespace dv::crud {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

const FieldDescriptor* Campo(const Descriptor* d, const std::string& nome) {
  for (int i = 0; i < d->field_count(); ++i) {
    if (d->field(i)->name() == nome || d->field(i)->json_name() == nome) return d->field(i);
  }
  return nullptr;
}

// The identity and the audit block belong to the stored record.
bool DoGravado(const FieldDescriptor* f) {
  // `message_type()` is null for a field that is not a message, so the comparison is simply false
  // for scalars.
  return f->name() == "id" || f->message_type() == ::metadata::BasicFields::descriptor();
}

absl::Status CampoInvalido(const std::string& caminho) {
  return absl::InvalidArgumentError(
      absl::StrCat(ToAbsl(dao::ErrInvalidUpdateField.message()), ": ", caminho));
}

// Copies one field, whatever its kind (a list or map as a whole), from `de`
// onto `para`: through a scratch copy whose field is swapped in.
void CopiaCampo(Message& para, const Message& de, const FieldDescriptor* f) {
  // `SwapFields` changes both sides, and `de` is const, hence the scratch. A field unset in `de`
  // ends up cleared in `para`.
  std::unique_ptr<Message> tmp(de.New());
  tmp->CopyFrom(de);
  para.GetReflection()->SwapFields(&para, tmp.get(), {f});
}

absl::Status MesclaCaminho(Message& gravado, const Message& chegou, const std::string& caminho) {
  const std::vector<std::string> partes = absl::StrSplit(caminho, '.');
  Message* para = &gravado;
  const Message* de = &chegou;
  for (size_t i = 0; i < partes.size(); ++i) {
    const FieldDescriptor* f = Campo(para->GetDescriptor(), partes[i]);
    if (f == nullptr) return CampoInvalido(caminho);
    // Checked at the first step only: `id` and `id.x` are accepted and skipped, while a
    // sub-record's own `id`, as in `dono.id`, is copied like other fields.
    if (i == 0 && DoGravado(f)) return absl::OkStatus();
    if (i + 1 == partes.size()) {
      CopiaCampo(*para, *de, f);
      return absl::OkStatus();
    }
    // Only a singular message can be entered; a path through a list, map or scalar is refused.
    if (f->is_repeated() || f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      return CampoInvalido(caminho);
    }
    // An absent sub-record reads as its default instance, so masking `a.b` when the request has no
    // `a` clears `b`; the stored side gets its `a` created if needed.
    de = &de->GetReflection()->GetMessage(*de, f);
    para = para->GetReflection()->MutableMessage(para, f);
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status MesclaAtualizacao(Message& gravado, const Message& chegou,
                               const std::vector<std::string>& caminhos) {
  // All paths first on a copy: a bad one changes nothing.
  std::unique_ptr<Message> copia(gravado.New());
  copia->CopyFrom(gravado);
  // No paths means the whole record, and so does a mask that is present but empty.
  if (caminhos.empty()) {
    const Descriptor* d = gravado.GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
      if (!DoGravado(d->field(i))) CopiaCampo(*copia, chegou, d->field(i));
    }
  }
  for (const auto& c : caminhos) {
    if (auto st = MesclaCaminho(*copia, chegou, c); !st.ok()) return st;
  }
  gravado.GetReflection()->Swap(&gravado, copia.get());
  return absl::OkStatus();
}

std::function<absl::StatusOr<MessagePtr>(const Context&, Message& stored, Message& update_request)>
MesclaPelaMascara() {
  return [](const Context&, Message& stored, Message& req) -> absl::StatusOr<MessagePtr> {
    const Descriptor* d = req.GetDescriptor();
    const FieldDescriptor* registro = nullptr;
    for (int i = 0; i < d->field_count() && registro == nullptr; ++i) {
      const FieldDescriptor* f = d->field(i);
      // The record is recognised by type, not by field name: the first singular field of the
      // stored record's type wins.
      if (!f->is_repeated() && f->message_type() == stored.GetDescriptor()) registro = f;
    }
    if (registro == nullptr) return absl::InternalError("requisição de atualização sem o registro");
    std::vector<std::string> caminhos;
    if (const FieldDescriptor* m = d->FindFieldByName("update_mask");
        m != nullptr && m->message_type() == ::metadata::FieldMask::descriptor() &&
        req.GetReflection()->HasField(req, m)) {
      const auto& mascara =
          static_cast<const ::metadata::FieldMask&>(req.GetReflection()->GetMessage(req, m));
      caminhos.assign(mascara.paths().begin(), mascara.paths().end());
    }
    if (auto st =
            MesclaAtualizacao(stored, req.GetReflection()->GetMessage(req, registro), caminhos);
        !st.ok()) {
      return st;
    }
    // The result is left in `stored`; the returned pointer is empty.
    return MessagePtr();
  };
}

}  // namespace dv::crud
