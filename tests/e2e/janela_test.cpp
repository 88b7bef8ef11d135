// The terminal's desktop window on a real X server (Xvfb) with a session bus
// of the test's own: the window, hiding on close, the hand-over of a second
// launch, the tray menu driven over the bus as a panel drives it, and the
// API-only start without a usable display.
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/comum.h"
#include "tests/support/http.h"
#include "tests/support/process.h"

// Last: Xlib's macros (None, Bool, Status) would rename names in the headers above.
#include <X11/Xlib.h>

namespace dv::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

// The full path of a program on PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// The server process named by an X display's lock file, -1 when there is none.
pid_t DonoDaTrava(const std::string& lock) {
  std::ifstream in(lock);
  long pid = -1;
  if (!(in >> pid)) return -1;
  return static_cast<pid_t>(pid);
}

// An X display on Xvfb and a session bus, both of this test alone.
class SessaoGrafica {
 public:
  explicit SessaoGrafica(const std::string& dir) {
    const std::string xvfb = OnPath("Xvfb");
    const std::string dbus = OnPath("dbus-daemon");
    if (xvfb.empty() || dbus.empty()) {
      erro_ = "Xvfb e dbus-daemon são necessários (scripts/install-deps.sh instala os dois)";
      return;
    }
    // Tests running side by side may pick the same free number at once: the
    // display is ours only when its lock names the server we started.
    for (int n = 90 + ::getpid() % 400, tries = 0; display_.empty() && tries < 50; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists(lock)) continue;
      ++tries;
      Process::Options x;
      x.program = xvfb;
      x.args = {":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
      x.output_file = dir + "/xvfb.log";
      auto server = std::make_unique<Process>(x);
      bool ours = false;
      Eventually(
          [&] {
            ours = DonoDaTrava(lock) == server->pid();
            return ours || !server->Running();
          },
          seconds(20));
      if (ours) {
        display_ = ":" + std::to_string(n);
        xvfb_ = std::move(server);
      }
    }
    if (display_.empty()) {
      erro_ = "nenhum display livre para o Xvfb";
      return;
    }
    // A session bus that starts no service of the machine's on demand: the
    // accessibility bus it would start is one for every test at once, whose
    // launcher lives in the home folder, and calls waiting on it stall a
    // window for tens of seconds on a loaded machine.
    std::ofstream(dir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << dir
        << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    Process::Options d;
    d.program = dbus;
    // The address is printed once the bus takes connections (its socket
    // file is there a moment before).
    d.args = {"--config-file=" + dir + "/bus.conf", "--nofork", "--print-address"};
    d.output_file = dir + "/dbus.log";
    dbus_ = std::make_unique<Process>(d);
    bus_ = "unix:path=" + dir + "/bus";
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    if (!dbus_->WaitForOutput(bus_, seconds(20)) ||
        !Eventually([&] { return fs::exists(socket); }, seconds(20)))
      erro_ = "Xvfb ou o barramento de sessão não abriu: " + xvfb_->Output() + dbus_->Output();
  }
  ~SessaoGrafica() {
    if (dbus_) dbus_->Signal(SIGTERM);
    if (xvfb_) xvfb_->Signal(SIGTERM);
  }
  const std::string& erro() const { return erro_; }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }

 private:
  std::string erro_, display_, bus_;
  std::unique_ptr<Process> xvfb_, dbus_;
};

// The top-level windows titled "Dorvesta" and whether one is on screen.
class Tela {
 public:
  explicit Tela(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    // A window the program destroys while it is being read is no failure of
    // the test (Xlib's default handler would end the test program).
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  ~Tela() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool aberta() const { return d_ != nullptr; }

  std::vector<Window> Janelas() {
    std::vector<Window> out;
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) && name != nullptr) {
        if (std::string(name) == "Dorvesta") out.push_back(children[i]);
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return out;
  }
  // How many of them are on screen (the toolkit also keeps an unmapped
  // leader window of the same name).
  size_t Visiveis() {
    size_t n = 0;
    for (Window w : Janelas()) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable) ++n;
    }
    return n;
  }
  bool Visivel() { return Visiveis() > 0; }
  // The window manager's close request, as the title bar's close button sends it.
  void PedeFechar() {
    Atom protocols = XInternAtom(d_, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    for (Window w : Janelas()) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d_, w, False, NoEventMask, &e);
    }
    XFlush(d_);
  }

 private:
  Display* d_;
};

constexpr char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A panel's indicator host on the test's bus: it takes the items that
// register and drives their menus the way a panel does.
class Bandeja {
 public:
  explicit Bandeja(const std::string& bus) {
    thread_ = std::thread([this, bus] { Loop(bus); });
    Eventually([&] { return pronta_.load(); }, seconds(10));
  }
  ~Bandeja() {
    if (loop_ != nullptr) {
      g_main_context_invoke(
          ctx_,
          +[](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool pronta() const { return pronta_.load() && conn_ != nullptr; }

  // The bus name and object path of the registered item.
  std::optional<std::pair<std::string, std::string>> Item() {
    std::lock_guard lock(mu_);
    return item_;
  }

  std::string Propriedade(const std::string& name) {
    auto item = Item();
    GVariant* v = Chama(item->first, item->second, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
    if (v == nullptr) return "";
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    std::string out = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(inner, nullptr)
                          : "";
    g_variant_unref(inner);
    g_variant_unref(v);
    return out;
  }

  // The labels of the menu's top level, with their ids.
  std::vector<std::pair<int, std::string>> Menu() {
    std::vector<std::pair<int, std::string>> out;
    const std::string path = Propriedade("Menu");
    if (path.empty()) return out;
    const gchar* props[] = {"label", nullptr};
    GVariant* v = Chama(Item()->first, path, "com.canonical.dbusmenu", "GetLayout",
                        g_variant_new("(ii^as)", 0, 1, props));
    if (v == nullptr) return out;
    guint revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(v, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* attrs = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      attrs = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      if (g_variant_lookup(attrs, "label", "&s", &label)) out.emplace_back(id, label);
      g_variant_unref(attrs);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(v);
    return out;
  }

  // A click on the menu item with that label.
  bool Clica(const std::string& label) {
    for (const auto& [id, text] : Menu()) {
      if (text != label) continue;
      GVariant* v = Chama(Item()->first, Propriedade("Menu"), "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
      if (v != nullptr) g_variant_unref(v);
      return v != nullptr;
    }
    return false;
  }

  // The item's secondary activation (a middle click on the icon).
  bool AtivacaoSecundaria() {
    auto item = Item();
    GVariant* v = Chama(item->first, item->second, "org.kde.StatusNotifierItem",
                        "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (v != nullptr) g_variant_unref(v);
    return v != nullptr;
  }

 private:
  GVariant* Chama(const std::string& dest, const std::string& path, const char* iface,
                  const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* v =
        g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (err != nullptr) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return v;
  }

  void Loop(const std::string& bus) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (conn_ == nullptr) {
      ADD_FAILURE() << "barramento de sessão: " << err->message;
      g_error_free(err);
      pronta_ = true;
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          auto* b = static_cast<Bandeja*>(self);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lock(b->mu_);
            if (service[0] == '/')
              b->item_ = {{sender, service}};
            else
              b->item_ = {{service, "/StatusNotifierItem"}};
          }
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**,
            gpointer self) -> GVariant* {
          auto* b = static_cast<Bandeja*>(self);
          std::string p = prop;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          GVariantBuilder items;
          g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
          std::lock_guard lock(b->mu_);
          if (b->item_) g_variant_builder_add(&items, "s", b->item_->first.c_str());
          return g_variant_builder_end(&items);
        },
        nullptr,
        {}};
    g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    loop_ = g_main_loop_new(ctx_, FALSE);
    pronta_ = true;
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(conn_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::thread thread_;
  std::atomic<bool> pronta_{false};
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::mutex mu_;
  std::optional<std::pair<std::string, std::string>> item_;
};

constexpr char kConfig[] =
    "env: dev\n"
    "pdv:\n  cloud_url: http://127.0.0.1:9\n"
    "security:\n  jwt:\n    token: chave-de-sessao-do-teste-da-janela-0123456789\n";

class JanelaTest : public ::testing::Test {
 protected:
  // On ports the system chooses; `http_port` names the port of a copy
  // already running, which a second launch looks for.
  std::unique_ptr<Process> Pdv(std::map<std::string, std::string> env,
                               std::string programa = BinaryDir() + "/backend/dorvesta",
                               int http_port = 0) {
    env.emplace("CONFIG_FILE", dir_.Write("config_dorvesta.yaml", kConfig));
    env.emplace("GRPC_PORT", "0");
    env.emplace("HTTP_PORT", std::to_string(http_port));
    Process::Options opts;
    opts.program = std::move(programa);
    opts.env = std::move(env);
    opts.unset = {"PDV_REINICIO", "TAVIMORE_ROOT",   "CONFIG_SECRET",           "INVOCATION_ID",
                  "DISPLAY",      "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};
    opts.cwd = dir_.path();
    opts.output_file = dir_.path() + "/saida-" + std::to_string(++runs_) + ".log";
    return std::make_unique<Process>(opts);
  }
  HttpResult Device(int http) {
    return WaitForHttp("http://127.0.0.1:" + std::to_string(http) + "/api/pdv/device", seconds(10));
  }

  TempDir dir_;
  int runs_ = 0;
};

// The window opens on the terminal's page; closing it hides it while the API
// answers; a second launch shows it and ends; the tray opens it again and its
// "Fechar" ends the program.
TEST_F(JanelaTest, WindowHidesSecondLaunchShowsItAndTheTrayClosesTheProgram) {
  SessaoGrafica sessao(dir_.path());
  ASSERT_EQ(sessao.erro(), "");
  Bandeja bandeja(sessao.bus());
  ASSERT_TRUE(bandeja.pronta());
  Tela tela(sessao.display());
  ASSERT_TRUE(tela.aberta());
  const std::map<std::string, std::string> desktop = {{"DISPLAY", sessao.display()},
                                                      {"DBUS_SESSION_BUS_ADDRESS", sessao.bus()}};

  auto pdv = Pdv(desktop);
  ASSERT_TRUE(pdv->WaitForOutput("PDV 2.416 iniciado", seconds(30))) << pdv->Output();
  ASSERT_TRUE(Eventually([&] { return tela.Visivel(); }, seconds(30))) << pdv->Output();
  EXPECT_EQ(tela.Visiveis(), 1u);
  EXPECT_EQ(pdv->Output().find("sem sessão gráfica"), std::string::npos);
  const int http = pdv->WaitForHttpPort(seconds(30));
  ASSERT_NE(http, 0) << pdv->Output();
  // The web view asked the terminal for its page.
  EXPECT_TRUE(
      Eventually([&] { return pdv->Output().find("| GET /\n") != std::string::npos; }, seconds(30)))
      << pdv->Output();

  ASSERT_TRUE(Eventually([&] { return bandeja.Item().has_value(); }, seconds(20))) << pdv->Output();
  EXPECT_EQ(bandeja.Propriedade("Title"), "Dorvesta em http://localhost:" + std::to_string(http));
  std::vector<std::string> labels;
  for (const auto& [id, label] : bandeja.Menu()) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Abrir o PDV", "Fechar"}));

  tela.PedeFechar();
  ASSERT_TRUE(Eventually([&] { return !tela.Visivel(); }, seconds(10)));
  EXPECT_TRUE(pdv->Running());
  EXPECT_EQ(Device(http).status, 200);

  auto segunda = Pdv(desktop, BinaryDir() + "/backend/dorvesta", http);
  auto code = segunda->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << segunda->Output();
  EXPECT_EQ(*code, 0) << segunda->Output();
  EXPECT_EQ(segunda->Output().find("PDV 2.416 iniciado"), std::string::npos) << segunda->Output();
  EXPECT_TRUE(Eventually([&] { return tela.Visivel(); }, seconds(10)));
  EXPECT_EQ(tela.Visiveis(), 1u);

  for (const char* way : {"Abrir o PDV", "secondary"}) {
    SCOPED_TRACE(way);
    tela.PedeFechar();
    ASSERT_TRUE(Eventually([&] { return !tela.Visivel(); }, seconds(10)));
    if (std::string(way) == "secondary") {
      ASSERT_TRUE(bandeja.AtivacaoSecundaria());
    } else {
      ASSERT_TRUE(bandeja.Clica(way));
    }
    EXPECT_TRUE(Eventually([&] { return tela.Visivel(); }, seconds(10)));
  }

  ASSERT_TRUE(bandeja.Clica("Fechar"));
  code = pdv->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << "still running after \"Fechar\"\n" << pdv->Output();
  EXPECT_EQ(*code, 0) << pdv->Output();
  EXPECT_FALSE(tela.Visivel());
}

// A stop signal ends the program with its window as "Fechar" does.
TEST_F(JanelaTest, AStopSignalClosesTheWindowAndEnds) {
  SessaoGrafica sessao(dir_.path());
  ASSERT_EQ(sessao.erro(), "");
  Tela tela(sessao.display());
  auto pdv = Pdv({{"DISPLAY", sessao.display()}, {"DBUS_SESSION_BUS_ADDRESS", sessao.bus()}});
  ASSERT_TRUE(Eventually([&] { return tela.Visivel(); }, seconds(30))) << pdv->Output();
  pdv->Signal(SIGTERM);
  auto code = pdv->Wait(seconds(20));
  ASSERT_TRUE(code.has_value()) << pdv->Output();
  EXPECT_EQ(*code, 0) << pdv->Output();
}

// No display, a display that does not answer, or a start by the service
// manager: the API alone.
TEST_F(JanelaTest, WithoutAUsableDisplayOnlyTheApiIsServed) {
  SessaoGrafica sessao(dir_.path());
  ASSERT_EQ(sessao.erro(), "");
  const std::map<std::string, std::string> cases[] = {
      {},
      {{"DISPLAY", ":7999"}},
      {{"DISPLAY", sessao.display()}, {"INVOCATION_ID", "0123456789abcdef"}},
  };
  Tela tela(sessao.display());
  for (const auto& env : cases) {
    SCOPED_TRACE(env.empty() ? "sem DISPLAY" : env.begin()->second);
    auto pdv = Pdv(env);
    ASSERT_TRUE(pdv->WaitForOutput(
        "sem sessão gráfica (serviço ou ambiente headless); servindo apenas a API", seconds(30)))
        << pdv->Output();
    const int http = pdv->WaitForHttpPort(seconds(30));
    ASSERT_NE(http, 0) << pdv->Output();
    EXPECT_EQ(Device(http).status, 200);
    EXPECT_EQ(tela.Visiveis(), 0u);
    // Without a graphical session the window's toolkit is never loaded:
    // tens of MB of resident memory. A named display loads it to try.
    const bool semSessao = !env.count("DISPLAY") || env.count("INVOCATION_ID");
    std::ifstream mapas("/proc/" + std::to_string(pdv->pid()) + "/maps");
    std::string linha;
    while (semSessao && std::getline(mapas, linha)) {
      EXPECT_EQ(linha.find("libgtk-3"), std::string::npos) << linha;
      EXPECT_EQ(linha.find("webkit2gtk"), std::string::npos) << linha;
    }
    pdv->Signal(SIGTERM);
    EXPECT_EQ(pdv->Wait(seconds(20)), 0) << pdv->Output();
  }
}

// A program whose window module is missing says so and serves the API.
TEST_F(JanelaTest, WithoutTheWindowModuleOnlyTheApiIsServed) {
  SessaoGrafica sessao(dir_.path());
  ASSERT_EQ(sessao.erro(), "");
  const fs::path sozinho = fs::path(dir_.path()) / "sem-janela" / "dorvesta";
  fs::create_directories(sozinho.parent_path());
  fs::copy_file(BinaryDir() + "/backend/dorvesta", sozinho);
  auto pdv = Pdv({{"DISPLAY", sessao.display()}, {"DBUS_SESSION_BUS_ADDRESS", sessao.bus()}},
                 sozinho.string());
  ASSERT_TRUE(pdv->WaitForOutput("dorvesta_tela.so", seconds(30))) << pdv->Output();
  EXPECT_NE(pdv->Output().find("erro na tela do PDV"), std::string::npos) << pdv->Output();
  const int http = pdv->WaitForHttpPort(seconds(30));
  ASSERT_NE(http, 0) << pdv->Output();
  EXPECT_EQ(Device(http).status, 200);
  pdv->Signal(SIGTERM);
  EXPECT_EQ(pdv->Wait(seconds(20)), 0) << pdv->Output();
}

}  // namespace
}  // namespace dv::testing
