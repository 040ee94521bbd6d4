/*
 * Takes in texts from phones and from the PC user, stores each in download/ stamped with the local
 * time, and logs a GBK preview. Phone texts also go to a single listener, which
 * SetPhoneTextListener may swap from any thread.
 */
#include "texts/text_notes.hpp"

#include <mutex>

#include "platform/clock.hpp"
#include "support/file_system.hpp"
#include "support/log_box.hpp"
#include "texts/text_content.hpp"
#include "texts/text_store.hpp"

namespace texts {
namespace {

// The log shows this many characters of a text; the file holds it all.
constexpr std::size_t kLoggedChars = 200;

std::mutex listener_mutex;
std::function<void(const std::string&)> phone_text_listener;  // guarded by listener_mutex

std::string StoreNow(std::string_view utf8) {
  return StoreText(utf8, support::DownloadDirectory(), platform::LocalTimeNow());
}

}  // namespace

// The bytes are stored as given; SendTextRoute checks size and UTF-8 before calling this.
std::string TakePhoneText(std::string_view utf8) {
  const std::string name = StoreNow(utf8);
  if (name.empty()) {
    support::AppendLog("收到的文字未能保存\r\n");
    return name;
  }
  support::AppendLog("收到文字 " + name + "：" + LogPreview(utf8, kLoggedChars) + "\r\n");
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard<std::mutex> guard(listener_mutex);
    // The listener is copied under the lock and called after the lock is released. A listener that
    // sets a new listener, or runs long, therefore blocks no other caller.
    listener = phone_text_listener;
  }
  if (listener) listener(std::string(utf8));
  return name;
}

std::string TakePcText(std::string_view utf8) {
  // PC text is checked here: empty, oversized, malformed or NUL-holding text returns "" and logs
  // nothing.
  if (utf8.empty() || utf8.size() > kMaxTextBytes || !IsUtf8Text(utf8)) return {};
  const std::string name = StoreNow(utf8);
  if (name.empty()) {
    support::AppendLog("发给手机的文字未能保存\r\n");
    return name;
  }
  support::AppendLog("发给手机的文字 " + name + "：" + LogPreview(utf8, kLoggedChars) + "\r\n");
  return name;
}

void SetPhoneTextListener(std::function<void(const std::string& utf8)> listener) {
  std::lock_guard<std::mutex> guard(listener_mutex);
  phone_text_listener = std::move(listener);
}

}  // namespace texts
