// A short journey in the real window under Xvfb, inside the private network
// namespace with the identity stand-in (window_journey.sh): sign in by code,
// load the synthetic example, freeze and run a "history" task on it, open
// every research screen and save a
// screenshot of each into VARNOKE_SMOKE_OUTPUT; Chinese text must be drawn
// with real glyphs, not the fallback box.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/json_value.h"
#include "shell/blocking_pool.h"
#include "shell/file_dialogs.h"
#include "shell/program_commands.h"
#include "shell/startup.h"
#include "smoke/sign_in.h"
#include "smoke/toolkit_log_guard.h"
#include "smoke/webview_js.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using smoke::kSignInByCode;
using smoke::kWaitFor;
using smoke::loaded_window;
using smoke::run_js;
using smoke::spin_until;

// The sign-in journey waits six times, each for at most 20 s: a busy machine
// (the sanitizers, a parallel suite) may need more than one script's usual
// 30 s for all of them, and then gets the step that timed out named.
constexpr guint kJourneyWaitMs = 120000;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The visible part of the web view as an image.
cairo_surface_t* snapshot(WebKitWebView* view) {
  struct outcome {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } out;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<outcome*>(data);
        GError* error = nullptr;
        o->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (error) g_error_free(error);
        o->done = true;
      },
      &out);
  EXPECT_TRUE(spin_until([&] { return out.done; }));
  return out.surface;
}

// How many different colours a sample of the image holds (a blank view has one).
std::size_t colours(cairo_surface_t* surface) {
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  std::map<std::uint32_t, int> seen;
  for (int y = 0; y < height; y += 7) {
    for (int x = 0; x < width; x += 7) {
      seen[*reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4)] += 1;
    }
  }
  cairo_surface_unmap_image(surface, image);
  return seen.size();
}

TEST(WindowJourney, SignsInAndShowsEveryResearchScreen) {
  ASSERT_NE(gdk_display_get_default(), nullptr) << "needs a display (run under with-xvfb)";
  const char* output = std::getenv("VARNOKE_SMOKE_OUTPUT");
  ASSERT_NE(output, nullptr) << "VARNOKE_SMOKE_OUTPUT names the screenshot folder";
  fs::create_directories(output);
  smoke::temp_user user("varnoke-journey");
  const fs::path& dir = user.dir;
  const env_lookup& env = user.env;
  stderr_message_box box;
  auto objects = setup_research_home(env, box);
  ASSERT_TRUE(objects.has_value()) << objects.error();
  // The dialogs outlive the pool, whose jobs may still use them as the test ends.
  scripted_dialogs dialogs;
  blocking_pool pool;
  command_router router(program_commands(*objects, dialogs), pool);
  auto window = loaded_window((dir / "webview").string(), router);
  WebKitWebView* view = window->view();

  const std::string glyph_check = read_text(VARNOKE_GLYPH_CHECK);
  ASSERT_FALSE(glyph_check.empty());
  auto glyphs = [&](const std::string& selector) {
    return parse_json(run_js(view, "const check = (" + glyph_check + "\n);\n" +
                                       "return JSON.stringify(check(document.querySelector('" + selector + "')));"));
  };
  auto drawn = [](int chars) {
    json_value expected = json_value::object();
    expected.set("chars", chars);
    expected.set("boxes", 0);
    expected.set("distinct", chars);
    return expected;
  };
  auto save = [&](const std::string& name) {
    cairo_surface_t* shot = snapshot(view);
    ASSERT_NE(shot, nullptr) << name;
    EXPECT_GT(colours(shot), 8u) << name;
    EXPECT_EQ(cairo_surface_write_to_png(shot, (fs::path(output) / (name + ".png")).c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(shot);
  };

  EXPECT_EQ(run_js(view, "await window.ZorvAuth.ready; return document.documentElement.lang;"), "zh-CN");
  EXPECT_EQ(glyphs(".auth-title"), drawn(4));
  EXPECT_EQ(glyphs(".story-title"), drawn(11));
  save("sign-in");

  std::string signed_in = run_js(view, std::string(kWaitFor) + kSignInByCode + R"JS(
    window.ZorvResearch.view('data');
    [...document.querySelectorAll('#view-data button')].find((b) => b.textContent === '加载明确标记的合成示例').click();
    await waitFor(() => document.querySelectorAll('#view-data .object-row').length === 1, 'the example');
    const button = (root, text) => [...document.querySelectorAll(root + ' button')].find((b) => b.textContent === text);
    window.ZorvResearch.view('modules');
    button('#experiment-panel', '冻结输入并创建任务').click();
    await waitFor(() => document.querySelectorAll('#view-tasks .task-card').length === 1, 'the frozen task');
    button('#view-tasks', '运行冻结任务').click();
    await waitFor(() => document.querySelector('#view-tasks .task-card[data-status=completed]'), 'the run');
    document.querySelector('#view-tasks .task-card details > summary').click();
    const events = [...document.querySelectorAll('#view-tasks .quality-events li')].map((li) => li.textContent);
    return [$('profile-email').textContent, document.querySelector('#view-data .object-name').textContent,
      events.includes('包含合成示例记录，该实验不是历史市场证据。')].join(' ');
  )JS", kJourneyWaitMs);
  EXPECT_EQ(signed_in, "window@example.org synthetic-example.json true");

  const std::pair<const char*, const char*> screens[] = {
      {"data", "[data-workview=data]"},        {"modules", "[data-workview=modules]"},
      {"tasks", "[data-workview=tasks]"},      {"reports", "[data-view=reports]"},
      {"sources", "[data-view=sources]"},      {"settings", "[data-workview=settings]"},
  };
  for (const auto& [name, selector] : screens) {
    std::string title = run_js(view, std::string(kWaitFor) + "document.querySelector('#app .nav " + selector +
                                         "').click();\nawait painted();\n" +
                                         "return document.querySelector('#view-" + name + "').hidden ? 'hidden' : " +
                                         "(document.querySelector('#view-" + name + " .view-title') || {}).textContent || '';");
    EXPECT_NE(title, "hidden") << name;
    save(std::string("research-") + name);
  }
  EXPECT_EQ(glyphs("#view-settings .view-title"), drawn(6));
  window.reset();
}

}  // namespace
}  // namespace varnoke

int main(int argc, char** argv) {
  varnoke::smoke::fail_on_toolkit_warnings();
  gtk_init_check(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
