/*
 * Checks the reflection helpers of obj.h on small generated messages, plus message types built at
 * run time. Most cases build a message, call one helper and look at both the result and the
 * argument, because some helpers change it in place and others must leave it alone. The copy cases
 * take protobuf's own JSON text conversion as the reference. The last case shares descriptors
 * between threads so that per-type caches fill under contention.
 */
#include "obj/obj.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "google/api/field_behavior.pb.h"
#include "obj_test.pb.h"

namespace dv::obj {
namespace {

// Sets marked and unmarked fields side by side at several kinds of nesting: a singular message, a
// list, a map and a child of the record's own type. Clearing can then be seen to remove one value
// and keep its neighbour. The input-only test reuses it as a type with nothing to strip.
objtest::Record FilledRecord() {
  objtest::Record r;
  r.set_id("r1");
  r.set_nome("Bolo");
  r.mutable_meta()->mutable_created_at()->set_seconds(100);
  r.mutable_meta()->set_version(3);
  r.mutable_meta()->set_note("n");
  auto* it = r.add_items();
  it->set_id("i1");
  it->set_name("linha");
  it->set_total(9.5);
  (*r.mutable_by_code())["a"].set_id("m1");
  (*r.mutable_by_code())["a"].set_name("mapa");
  r.mutable_when()->set_seconds(42);
  r.mutable_child()->set_id("c1");
  r.mutable_child()->mutable_meta()->set_version(7);
  return r;
}

TEST(ClearOutputOnly, ClearsThroughMessagesListsAndMaps) {
  objtest::CreateRecordRequest req;
  *req.mutable_record() = FilledRecord();
  ClearOutputOnly(&req);
  const auto& r = req.record();
  EXPECT_EQ(r.id(), "");
  EXPECT_EQ(r.nome(), "Bolo");
  EXPECT_FALSE(r.meta().has_created_at());  // marked, so cleared even though well-known
  EXPECT_EQ(r.meta().version(), 0);
  EXPECT_EQ(r.meta().note(), "n");
  EXPECT_EQ(r.items(0).id(), "");
  EXPECT_EQ(r.items(0).total(), 0);
  EXPECT_EQ(r.items(0).name(), "linha");
  // The map entry survives under its key; only the marked field inside its value goes.
  EXPECT_EQ(r.by_code().at("a").id(), "");
  EXPECT_EQ(r.by_code().at("a").name(), "mapa");
  EXPECT_EQ(r.when().seconds(), 42);  // unmarked timestamps stay
  EXPECT_EQ(r.child().id(), "");      // recursive type
  EXPECT_EQ(r.child().meta().version(), 0);
}

TEST(WithoutInputOnly, CopiesOnlyWhenNeeded) {
  objtest::Config cfg;
  cfg.set_id("cfg");
  cfg.mutable_certificado()->set_senha("segredo");
  cfg.mutable_certificado()->set_conteudo("PFX");
  cfg.mutable_certificado()->set_nome("A1");
  cfg.add_anteriores()->set_senha("velha");
  // Owns the cleaned copy, so it has to outlive the uses of the pointer returned below.
  std::unique_ptr<google::protobuf::Message> holder;
  const auto* out = WithoutInputOnly(&cfg, &holder);
  ASSERT_NE(out, &cfg);
  const auto& clean = static_cast<const objtest::Config&>(*out);
  EXPECT_EQ(clean.certificado().senha(), "");
  EXPECT_EQ(clean.certificado().conteudo(), "");
  EXPECT_EQ(clean.certificado().nome(), "A1");
  EXPECT_EQ(clean.anteriores(0).senha(), "");
  EXPECT_EQ(cfg.certificado().senha(), "segredo");  // the original keeps it

  objtest::Record rec = FilledRecord();
  std::unique_ptr<google::protobuf::Message> none;
  // No input-only field is reachable from this type, so the argument itself comes back and the
  // storage stays null. The result has to be read from the return value, not from the storage.
  EXPECT_EQ(WithoutInputOnly(&rec, &none), &rec);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(WithoutInputOnly(nullptr, &none), nullptr);
}

// A record contains a child record, so a search that did not remember visited types would go round
// without end. The marks belong to the type, so descriptors are enough and no message is built.
TEST(HasMarked, RecursiveTypesTerminate) {
  EXPECT_FALSE(HasMarked(objtest::Node::descriptor(), Behavior::kInputOnly));
  EXPECT_FALSE(HasMarked(objtest::Record::descriptor(), Behavior::kInputOnly));
  EXPECT_TRUE(HasMarked(objtest::Record::descriptor(), Behavior::kOutputOnly));
  EXPECT_TRUE(HasMarked(objtest::Config::descriptor(), Behavior::kInputOnly));
  // second call answers from the cache with the same result
  EXPECT_TRUE(HasMarked(objtest::Config::descriptor(), Behavior::kInputOnly));
}

TEST(IsWriteRequest, Names) {
  objtest::CreateRecordRequest create;
  objtest::GetRecordRequest get;
  EXPECT_TRUE(IsWriteRequest(create));
  EXPECT_FALSE(IsWriteRequest(get));
  EXPECT_FALSE(IsWriteRequest(objtest::Record()));
  EXPECT_TRUE(IsWriteRequest(objtest::BatchCreateFabricanteRequest()));
  EXPECT_TRUE(IsWriteRequest(objtest::AddPaymentRequest()));
  EXPECT_TRUE(IsWriteRequest(objtest::UpdatePedidoRequest()));
  EXPECT_FALSE(IsWriteRequest(objtest::BatchSaveRequest()));
  EXPECT_FALSE(IsWriteRequest(objtest::DeletePedidoRequest()));
  EXPECT_FALSE(IsWriteRequest(objtest::ListPedidoRequest()));
  // The name has to end in Request, so a trailing letter is enough to refuse it.
  EXPECT_FALSE(IsWriteRequest(objtest::CreateRequestX()));
}

TEST(IdDoCadastro, FirstNonEmptyRecordId) {
  objtest::CreateRecordRequest req;
  req.mutable_first()->set_x("sem id");
  req.mutable_record()->set_id("");
  req.mutable_record()->set_nome("x");
  EXPECT_EQ(IdDoCadastro(req), "");
  req.mutable_record()->set_id("rec");
  req.mutable_item()->set_id("item");
  // Both ids are filled, and the field declared earlier wins. Once that id is emptied, the search
  // moves on to the item instead of stopping at the first set message.
  EXPECT_EQ(IdDoCadastro(req), "rec");
  req.mutable_record()->set_id("");
  EXPECT_EQ(IdDoCadastro(req), "item");
  objtest::GetRecordRequest get;
  get.set_id("x");
  EXPECT_EQ(IdDoCadastro(get), "");
}

TEST(IsProtoEmpty, Rules) {
  EXPECT_TRUE(IsProtoEmpty(nullptr));
  objtest::Optics o;
  EXPECT_TRUE(IsProtoEmpty(&o));
  o.add_subs();
  o.add_subs();
  EXPECT_TRUE(IsProtoEmpty(&o));  // only a list of empty sub-messages
  // The mutable accessor marks the sub-message as set without giving it content, so presence alone
  // does not make the parent non-empty.
  o.mutable_sub();
  EXPECT_TRUE(IsProtoEmpty(&o));
  o.mutable_subs(1)->set_x("v");
  EXPECT_FALSE(IsProtoEmpty(&o));

  objtest::Record r;
  (*r.mutable_by_code())["k"];  // a map of an empty value is not empty
  EXPECT_FALSE(IsProtoEmpty(&r));
  objtest::Record labels;
  // A list of text counts as populated once it has an element, even an empty one; only lists of
  // messages are looked into.
  labels.add_labels("");
  EXPECT_FALSE(IsProtoEmpty(&labels));
}

TEST(PruneEmpty, DropsEmptySubMessages) {
  objtest::Record only_empty;
  // Set but empty at two levels: the inner message leaves optics empty, and that leaves the record
  // empty, so the answer is null.
  only_empty.mutable_optics()->mutable_sub();
  EXPECT_EQ(PruneEmpty(&only_empty), nullptr);

  objtest::Optics o;
  o.set_esferico(1.25);
  o.mutable_sub();
  o.add_subs();
  objtest::Optics* out = PruneEmpty(&o);
  ASSERT_EQ(out, &o);
  EXPECT_FALSE(o.has_sub());
  EXPECT_EQ(o.subs_size(), 1);  // list elements stay

  objtest::Record r;
  r.set_nome("x");
  r.mutable_optics()->set_esferico(2);
  r.mutable_optics()->mutable_sub();
  r.mutable_extra();
  // The result can be dropped because pruning happens in the message itself. The optics stay since
  // they hold a number, yet their own empty child goes: the recursion continues below messages
  // that are kept.
  PruneEmpty(&r);
  EXPECT_FALSE(r.has_extra());
  EXPECT_TRUE(r.has_optics());
  EXPECT_FALSE(r.optics().has_sub());
}

TEST(ToString, Table) {
  std::string s = "abc";
  std::string empty;
  std::string* null_s = nullptr;
  long long big = 123456789012LL;
  int i = 7;
  bool b = true;
  EXPECT_EQ(ToString("d", 12.5), "12.500000");
  EXPECT_EQ(ToString("d", s), "abc");
  EXPECT_EQ(ToString("d", &s), "abc");
  // Empty text and a null pointer both fall back to the default; the null is tested before it is
  // dereferenced.
  EXPECT_EQ(ToString("d", empty), "d");
  EXPECT_EQ(ToString("d", null_s), "d");
  EXPECT_EQ(ToString("d", big), "123456789012");
  EXPECT_EQ(ToString("d", &i), "7");
  EXPECT_EQ(ToString("d", b), "true");
  EXPECT_EQ(ToString("d", &b), "true");
  EXPECT_EQ(ToString("d", 1.5f), "d");  // single precision is not a known type
  EXPECT_EQ(ToString("d", std::vector<int>{1}), "d");
  // The zone is three hours behind UTC (-10800 seconds) and the time carries 5 ms. The expected
  // text keeps the local hour and the offset but loses the milliseconds.
  dv::types::Time t =
      dv::types::Time::FromCivil(absl::CivilSecond(2024, 3, 5, 10, 0, 0),
                                 absl::FixedTimeZone(-3 * 3600), absl::Milliseconds(5));
  EXPECT_EQ(ToString("d", t), "2024-03-05T10:00:00-03:00");
}

TEST(IsInterfaceNil, Values) {
  int* p = nullptr;
  int x = 1;
  std::vector<int> v;
  std::shared_ptr<int> sp;
  EXPECT_TRUE(IsInterfaceNil(nullptr));
  EXPECT_TRUE(IsInterfaceNil(p));
  EXPECT_TRUE(IsInterfaceNil(sp));
  EXPECT_FALSE(IsInterfaceNil(&x));
  // Nil means an absent pointer: an empty vector and a zero are values and give false.
  EXPECT_FALSE(IsInterfaceNil(v));
  EXPECT_FALSE(IsInterfaceNil(0));
}

TEST(GetCtxValue, TextOnly) {
  dv::Context ctx = dv::Context().WithValue<std::string>("org", "o1").WithValue<int>("n", 3);
  EXPECT_EQ(GetCtxValue(ctx, "org"), "o1");
  EXPECT_EQ(GetCtxValue(ctx, "n"), "");
  EXPECT_EQ(GetCtxValue(ctx, "absent"), "");
}

TEST(CopyByName, ByJsonName) {
  objtest::Source src;
  src.set_nome("Ana");
  src.set_idade(30);
  src.set_codigo_fiscal("123");
  objtest::Target dst;
  dst.set_nome("old");
  ASSERT_TRUE(CopyByName(src, &dst).ok());
  EXPECT_EQ(dst.nome(), "Ana");
  EXPECT_EQ(dst.idade(), 30);
  EXPECT_EQ(dst.codigo_fiscal(), "123");

  objtest::Narrow narrow;
  // Only populated fields have to find a partner. With three fields set the copy fails; with nome
  // alone the same pair of types succeeds.
  EXPECT_FALSE(CopyByName(src, &narrow).ok());
  objtest::Source only_name;
  only_name.set_nome("B");
  ASSERT_TRUE(CopyByName(only_name, &narrow).ok());
  EXPECT_EQ(narrow.nome(), "B");
}

// The direct copy and the JSON text it stands for give equal records, and a
// pair it cannot copy directly still goes through the text.
TEST(CopyByName, SameAsThroughTheJsonText) {
  // Collects shapes where a direct copy could drift from the JSON route: non-ASCII text,
  // nanoseconds, a negative number, an empty list element, a set but empty sub-message and a map
  // with message values.
  objtest::Record full;
  full.set_nome("Ação");
  full.mutable_meta()->mutable_created_at()->set_seconds(1700000000);
  full.mutable_meta()->set_version(-7);
  full.add_items()->set_name("a");
  full.add_items();
  (*full.mutable_by_code())["x"].set_total(2.5);
  full.mutable_when()->set_nanos(5);
  full.mutable_child()->mutable_child()->set_nome("neto");
  (*full.mutable_tags())["k"] = "v";
  full.add_labels("");
  full.mutable_optics()->mutable_sub();
  full.mutable_optics()->add_subs()->set_x("s");
  objtest::Source widened;  // int32 into int64: only the text converts it
  widened.set_idade(-3);
  widened.set_nome("N");
  struct Case {
    const google::protobuf::Message* from;
    const google::protobuf::Message* into;
  } cases[] = {{&full, &objtest::Record::default_instance()},
               {&objtest::Record::default_instance(), &objtest::Record::default_instance()},
               {&widened, &objtest::Target::default_instance()}};
  for (const Case& c : cases) {
    // The reference is built by going through the text explicitly. Both targets start as fresh
    // messages, so the comparison sees only what the two routes wrote.
    std::string text;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*c.from, &text).ok());
    std::unique_ptr<google::protobuf::Message> want(c.into->New()), got(c.into->New());
    ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(text, want.get()).ok());
    ASSERT_TRUE(CopyByName(*c.from, got.get()).ok()) << text;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*got, *want))
        << text << "\n"
        << got->DebugString();
  }

  objtest::Narrow narrow;
  narrow.set_nome("velho");
  EXPECT_FALSE(CopyByName(full, &narrow).ok());
  ASSERT_TRUE(CopyByName(full, &narrow, UnknownNames::kDrop).ok());
  EXPECT_EQ(narrow.nome(), "Ação");
}

TEST(ToStruct, ObjectsOnly) {
  auto s = ToStruct(nlohmann::json{{"total", 10.5}, {"nome", "x"}});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->fields().at("total").number_value(), 10.5);
  EXPECT_FALSE(ToStruct(nlohmann::json::array({1, 2})).ok());
  objtest::Source src;
  src.set_nome("Ana");
  auto m = ToStruct(src);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->fields().at("nome").string_value(), "Ana");
}

// Many threads meet each type for the first time together: the field lists
// one of them is walking must stay valid while the others fill the cache
// (the sanitizer build catches a list freed under a reader).
TEST(ClearOutputOnly, FirstUseOfManyTypesFromManyThreads) {
  constexpr int kTypes = 120;
  // Several rounds, each over types never seen before. The pools outlive
  // the test: the caches keep their descriptors for the life of the process.
  static std::vector<std::unique_ptr<google::protobuf::DescriptorPool>> pools;
  // Constructed after the pools and so destroyed before them at exit, which matters because the
  // factories use descriptors the pools own.
  static std::vector<std::unique_ptr<google::protobuf::DynamicMessageFactory>> factories;
  for (int round = 0; round < 4; ++round) {
    google::protobuf::FileDescriptorProto file;
    file.set_name("obj_threads_test_" + std::to_string(round) + ".proto");
    // A new pool in each round gives new descriptors, so the caches have no entry for these types
    // even though the short names repeat.
    file.set_package("objthreads" + std::to_string(round));
    file.set_syntax("proto3");
    for (int i = 0; i < kTypes; ++i) {
      auto* m = file.add_message_type();
      m->set_name("T" + std::to_string(i));
      auto* out = m->add_field();
      out->set_name("gerado");
      out->set_number(1);
      out->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
      out->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
      out->mutable_options()->AddExtension(google::api::field_behavior, google::api::OUTPUT_ONLY);
      auto* keep = m->add_field();
      keep->set_name("nome");
      keep->set_number(2);
      keep->set_type(google::protobuf::FieldDescriptorProto::TYPE_STRING);
      keep->set_label(google::protobuf::FieldDescriptorProto::LABEL_OPTIONAL);
      // Each type holds a list of the next, so T0 reaches all 120 and a search below it can run
      // down the whole chain. The last type ends the chain and has no such field.
      if (i + 1 < kTypes) {
        auto* next = m->add_field();
        next->set_name("proximo");
        next->set_number(3);
        next->set_type(google::protobuf::FieldDescriptorProto::TYPE_MESSAGE);
        next->set_label(google::protobuf::FieldDescriptorProto::LABEL_REPEATED);
        next->set_type_name(".objthreads" + std::to_string(round) + ".T" + std::to_string(i + 1));
      }
    }
    pools.push_back(std::make_unique<google::protobuf::DescriptorPool>());
    const google::protobuf::FileDescriptor* fd = pools.back()->BuildFile(file);
    ASSERT_NE(fd, nullptr);
    factories.push_back(
        std::make_unique<google::protobuf::DynamicMessageFactory>(pools.back().get()));
    auto& factory = *factories.back();

    constexpr int kThreads = 8;
    // Start gate: the threads spin until all eight have arrived, so none fills the caches before
    // the others begin.
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread walks the types from its own starting point, so first
        // uses collide all along the list.
        ready++;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int k = 0; k < kTypes; ++k) {
          // Thread 3 starts at T21 and wraps to T0 after T119, so each thread still visits each
          // type once.
          const auto* md = fd->message_type((k + t * 7) % kTypes);
          std::unique_ptr<google::protobuf::Message> m(factory.GetPrototype(md)->New());
          const auto* refl = m->GetReflection();
          refl->SetString(m.get(), md->FindFieldByName("gerado"), "x");
          refl->SetString(m.get(), md->FindFieldByName("nome"), "y");
          if (const auto* next = md->FindFieldByName("proximo")) {
            auto* child = refl->AddMessage(m.get(), next);
            child->GetReflection()->SetString(
                child, child->GetDescriptor()->FindFieldByName("gerado"), "z");
          }
          if (!HasMarked(md, Behavior::kOutputOnly)) wrong++;
          ClearOutputOnly(m.get());
          // A proto3 string without presence counts as set when it is not empty, so this asks
          // whether the text was cleared.
          if (refl->HasField(*m, md->FindFieldByName("gerado")) ||
              refl->GetString(*m, md->FindFieldByName("nome")) != "y")
            wrong++;
          if (const auto* next = md->FindFieldByName("proximo")) {
            const auto& child = refl->GetRepeatedMessage(*m, next, 0);
            if (child.GetReflection()->HasField(child,
                                                child.GetDescriptor()->FindFieldByName("gerado")))
              wrong++;
          }
        }
      });
    }
    // The threads hold references to locals of this round, so they must end before the round does.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
}  // namespace dv::obj
