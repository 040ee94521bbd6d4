#include <string>
#include <vector>

#include "app/startup.hpp"
#include "app/window_handlers.hpp"
#include "platform/command_line.hpp"
#include "platform/file_share.hpp"
#include "platform/window.hpp"
#include "sharing/handover.hpp"
#include "sharing/share_queue.hpp"
#include "support/log_box.hpp"
#include "support/staging.hpp"
#include "support/status_label.hpp"
#include "texts/text_notes.hpp"

int main(int argc, char** argv) {
  platform::WindowOptions options;
  options.caption = app::CaptionFor("3333");
  // Every argument but the switch names a file or folder to share ("Send to", a shortcut).
  std::vector<std::string> paths;
  for (const std::string& argument : platform::ProgramArguments(argc, argv)) {
    if (argument == "--console") {
      options.console = true;
    } else {
      paths.push_back(argument.empty() ? argument : platform::AbsolutePath(argument));
    }
  }
  // A program already running from this folder takes the paths; this start ends here.
  if (!paths.empty() && sharing::HandOverToRunning(paths)) return 0;
  support::SetLogSink([](std::string text) { platform::AppendLogText(text); });
  support::SetStatusSink([](std::string text) { platform::SetStatusLabel(text); });
  texts::SetPhoneTextListener([](const std::string& utf8) { platform::ShowPhoneText(utf8); });
  support::SweepStaging();  // before any share or text can stage a file
  sharing::SharePaths(paths);
  return platform::RunMainWindow(options, app::MainWindowEvents());
}
