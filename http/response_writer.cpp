#include "http/response_writer.hpp"

#include <chrono>
#include <cstdint>

#include "platform/clock.hpp"

namespace http {
namespace {

constexpr const char* kWeekDays[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
constexpr const char* kMonths[] = {"Jan-", "Feb-", "Mar-", "Apr-", "May-", "Jun-",
                                   "Jul-", "Aug-", "Sep-", "Oct-", "Nov-", "Dec-"};

// Out-of-range fields (a hand-made std::tm) pick the first name rather than read past the table.
const char* Pick(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : names[0];
}

std::string HeaderBlock(std::string_view status, std::int64_t body_length, std::string_view extra) {
  std::string head;
  head.reserve(128 + extra.size());
  head += "HTTP/1.1 ";
  head += status.empty() ? std::string_view("200") : status;
  head += " OK\r\nTime:";
  head += HttpDate();
  head += "\r\nContent-Length:";
  head += std::to_string(body_length);
  // No Connection header: the socket closes right behind the answer (at once when the
  // request announced no body), and clients see that end before they could reuse it.
  head += "\r\nAllowMethods:GET,POST\r\nDevelopers:Zephyl Ankor\r\n";
  head += extra;
  head += "\r\n";
  return head;
}

}  // namespace

std::string BuildResponse(std::string_view body, std::string_view status, std::string_view extra) {
  std::string response = HeaderBlock(status, static_cast<std::int64_t>(body.size()), extra);
  response.append(body.data(), body.size());
  return response;
}

std::string BuildResponseHead(std::int64_t body_length, std::string_view status,
                              std::string_view extra) {
  return HeaderBlock(status, body_length, extra);
}

std::string TwoDigits(int n) { return n > 9 ? std::to_string(n) : "0" + std::to_string(n); }

std::string HttpDate(const std::tm& local) {
  std::string text = Pick(kWeekDays, 7, local.tm_wday);
  text += std::to_string(local.tm_mday);
  text += "-";
  text += Pick(kMonths, 12, local.tm_mon);
  text += std::to_string(local.tm_year + 1900);
  text += " " + TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min) + ":" +
          TwoDigits(local.tm_sec) + " GMT";
  return text;
}

std::string HttpDate() {
  // Formatting the local time cost more than the rest of an answer's head, and the text
  // changes only once a second.
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  if (second != cached_second) {
    cached = HttpDate(platform::LocalTimeNow());
    cached_second = second;
  }
  return cached;
}

}  // namespace http
