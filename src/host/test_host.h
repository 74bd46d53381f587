// The loopback test host: serves the nine assets and the command router over
// HTTP on 127.0.0.1 so that the page can run in a real headless browser and the
// back end can be driven black-box. Never shipped as the product.
//   GET /<asset>         the assets, with the page's policy header
//   POST /invoke         {"command","args"} -> the bridge's envelope (token required);
//                        with "reply":"outcome" its outcome alone, as in the window
//   POST /test/dialog    {"open"|"save": path or null} queues the next dialog answer
// A wrong or missing token, a Host other than 127.0.0.1:PORT or a foreign Origin
// is answered 403 and nothing runs.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "shell/command_router.h"
#include "shell/file_dialogs.h"

namespace varnoke {

inline constexpr const char* kTokenHeader = "X-Varnoke-Token";

// 256 bits from the system's random source, as 64 lowercase hex digits.
std::string make_host_token();

class test_host {
 public:
  test_host(command_router& router, scripted_dialogs& dialogs, std::string token);
  ~test_host();

  // Binds 127.0.0.1:port (0: any free port); the bound port.
  Result<int> bind(int port);
  // Serves until stop() is called (from any thread).
  void run();
  void stop();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace varnoke
