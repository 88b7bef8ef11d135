// The counter's screen on a Linux desktop: one GTK window holding the web
// view of the local URL, a tray icon with its menu, and the single-instance
// hand-over (a second launch shows this window and ends) through the
// application's name on the session bus.
//
// Built as a module of its own (dorvesta_tela.so) that the program loads only
// when it shows a window: GTK, WebKit and what they bring are not mapped into
// a terminal that serves only the API.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "apps/pdv/tela.h"

namespace dv::pdv {
namespace {

constexpr char kIdDoAplicativo[] = "com.tavimore.dorvesta";

// The program's icon, drawn at one size: a green rounded square with a white "D".
GdkPixbuf* DesenhaIcone(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double r = size * 0.2, s = size;
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.04, 0.43, 0.31);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size * 0.7);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "D", &ext);
  cairo_move_to(cr, (s - ext.width) / 2 - ext.x_bearing, (s - ext.height) / 2 - ext.y_bearing);
  cairo_show_text(cr, "D");
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

class TelaGtk : public Tela {
 public:
  explicit TelaGtk(ErroDaTela erro) : erro_(erro) {}
  ~TelaGtk() override {
    if (!pasta_do_icone_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(pasta_do_icone_, ec);
    }
  }

  void Executa(const std::string& url) override {
    url_ = url;
    g_set_application_name("Dorvesta");
    app_ = gtk_application_new(kIdDoAplicativo, G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<TelaGtk*>(self)->Monta();
                     }),
                     this);
    // The first run and every later launch of the program (forwarded over
    // the session bus by the second copy) show the window.
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<TelaGtk*>(self)->Mostra();
                     }),
                     this);
    rodando_ = true;
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    rodando_ = false;
    if (status != 0) {
      erro_(("a aplicação de janela terminou com status " + std::to_string(status)).c_str());
    }
    // The name on the session bus goes now, not at the process's end: a
    // restarted copy must own it before it opens its window. The run's end
    // asked the bus to release it; closing the connection sends that request
    // and drops whatever the bus still holds for this process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  void Mostra() override {
    if (!NaThreadDaTela()) {
      g_main_context_invoke(
          nullptr,
          +[](gpointer self) -> gboolean {
            static_cast<TelaGtk*>(self)->Mostra();
            return G_SOURCE_REMOVE;
          },
          this);
      return;
    }
    if (janela_ == nullptr) return;
    gtk_widget_show_all(janela_);
    gtk_window_deiconify(GTK_WINDOW(janela_));
    gtk_window_present(GTK_WINDOW(janela_));
  }

  void Encerra() override {
    fechando_.store(true);
    if (!rodando_.load() || app_ == nullptr) return;
    if (NaThreadDaTela()) {
      g_application_quit(G_APPLICATION(app_));
      return;
    }
    // Carried out by the UI thread; this thread waits until it has been.
    struct Pedido {
      GApplication* app;
      std::shared_ptr<std::promise<void>> feito;
    };
    auto feito = std::make_shared<std::promise<void>>();
    std::future<void> espera = feito->get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Pedido*>(data);
          g_application_quit(p->app);
          p->feito->set_value();
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Pedido>(Pedido{G_APPLICATION(app_), feito}).release(),
        +[](gpointer data) { std::unique_ptr<Pedido>(static_cast<Pedido*>(data)); });
    // A loop that ended on its own leaves the request unread.
    while (espera.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready &&
           rodando_.load()) {
    }
  }

 private:
  static bool NaThreadDaTela() { return g_main_context_is_owner(g_main_context_default()); }

  void Monta() {
    // Kept alive while the window is hidden: only "Fechar" or the shutdown
    // hook end the application.
    g_application_hold(G_APPLICATION(app_));

    GList* icones = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
      icones = g_list_append(icones, DesenhaIcone(size));
    gtk_window_set_default_icon_list(icones);
    g_list_free_full(icones, g_object_unref);

    janela_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(janela_), "Dorvesta");
    gtk_window_maximize(GTK_WINDOW(janela_));
    g_signal_connect(janela_, "delete-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       if (static_cast<TelaGtk*>(self)->fechando_.load()) return FALSE;
                       gtk_widget_hide(w);
                       return TRUE;  // the close button only hides the window
                     }),
                     this);
    GtkWidget* web = webkit_web_view_new();
    g_signal_connect(web, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(janela_), web);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), url_.c_str());

    MontaBandeja();
  }

  void MontaBandeja() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* abrir = gtk_menu_item_new_with_label("Abrir o PDV");
    GtkWidget* fechar = gtk_menu_item_new_with_label("Fechar");
    g_signal_connect(abrir, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<TelaGtk*>(self)->Mostra();
                     }),
                     this);
    g_signal_connect(fechar, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       static_cast<TelaGtk*>(self)->Encerra();
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), abrir);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), fechar);
    gtk_widget_show_all(menu);

    // The indicator reads its icon from a file: the drawn icon goes into a
    // folder of this process's own.
    gchar* pasta = g_dir_make_tmp("dorvesta-icone-XXXXXX", nullptr);
    if (pasta != nullptr) {
      pasta_do_icone_ = pasta;
      g_free(pasta);
      GdkPixbuf* icone = DesenhaIcone(64);
      gdk_pixbuf_save(icone, (pasta_do_icone_ + "/dorvesta.png").c_str(), "png", nullptr, nullptr);
      g_object_unref(icone);
    }
    // Without an indicator host on the session bus the library falls back to
    // a GtkStatusIcon with the same menu.
    indicador_ = app_indicator_new_with_path(
        "dorvesta", "dorvesta", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, pasta_do_icone_.c_str());
    app_indicator_set_menu(indicador_, GTK_MENU(menu));
    // An indicator has neither a left click nor a tooltip: its secondary
    // activation opens the window and its title names the address.
    app_indicator_set_secondary_activate_target(indicador_, abrir);
    app_indicator_set_title(indicador_, ("Dorvesta em " + url_).c_str());
    app_indicator_set_status(indicador_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ErroDaTela erro_;
  std::string url_;
  std::string pasta_do_icone_;
  GtkApplication* app_ = nullptr;
  GtkWidget* janela_ = nullptr;
  AppIndicator* indicador_ = nullptr;
  std::atomic<bool> fechando_{false};
  std::atomic<bool> rodando_{false};
};

}  // namespace

}  // namespace dv::pdv

extern "C" dv::pdv::Tela* dv_nova_tela_gtk(dv::pdv::ErroDaTela erro) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<dv::pdv::TelaGtk>(erro).release();
}
