// The one application window: a GTK 3 window hosting a WebKitGTK web view that
// shows the embedded page from varnoke://app/ under the content-security policy,
// with the injected `window.varnoke.invoke` bridge. GTK thread only.
#pragma once

#include <string>

#include "host/answer_file.h"
#include "shell/command_router.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace varnoke {

// How the window hands a long answer (one longer than a reply part) to its
// page. Given the folder of the program's web process extension, in a sealed
// memory file made by `make_file`, which the extension reads into the page;
// without one, or where the page's web process has not loaded the extension,
// as text in parts.
struct long_answer_transport {
  std::string web_extensions_folder;
  answer_file_maker make_file = make_answer_file;
};

class web_window {
 public:
  // Creates and shows the window; the page is not loaded yet. `data_folder`
  // holds the web view's persistent storage (local storage survives restarts).
  explicit web_window(const std::string& data_folder, long_answer_transport transport = {});
  ~web_window();
  web_window(const web_window&) = delete;
  web_window& operator=(const web_window&) = delete;

  // Routes bridge calls through `router` from now on and loads the start page.
  // The router must outlive the window.
  void start(command_router& router);

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Tests only: shows `html` as the view's main document at `base_uri`,
  // whatever its origin (the window's navigation policy lets that one load
  // through), so that a test can show the window a page that is not ours.
  void show_document_for_test(const std::string& html, const std::string& base_uri);

  struct impl;

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  impl* impl_ = nullptr;
};

// The injected bridge script (exposed for tests).
const char* bridge_script();

}  // namespace varnoke
