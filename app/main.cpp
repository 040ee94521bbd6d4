#include <cstring>

#include "app/startup.hpp"
#include "app/window_handlers.hpp"
#include "platform/window.hpp"
#include "support/log_box.hpp"
#include "support/status_label.hpp"

int main(int argc, char** argv) {
  platform::WindowOptions options;
  options.caption = app::CaptionFor("3333");
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console") == 0) options.console = true;
  }
  support::SetLogSink([](std::string text) { platform::AppendLogText(text); });
  support::SetStatusSink([](std::string text) { platform::SetStatusLabel(text); });
  return platform::RunMainWindow(options, app::MainWindowEvents());
}
