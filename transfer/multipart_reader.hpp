#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace transfer {

/// The boundary parameter of the Content-Type header in a request head, without quotes;
/// "" when there is none or it is malformed (empty, over 70 bytes).
std::string BoundaryFromHead(std::string_view head);

/// Incremental reader of one multipart/form-data body: fed the body in chunks of any size,
/// it hands exactly the bytes of the file part (the first part that names a filename, or
/// the field "file") to the sink, in order, and reports when that part has ended. It never
/// sees a socket.
class MultipartFileReader {
 public:
  enum class State { kPreamble, kPartHeaders, kFileData, kOtherPart, kDone, kError };
  using Sink = std::function<void(std::string_view file_bytes)>;

  explicit MultipartFileReader(std::string boundary);

  /// Feeds the next body bytes. File bytes go to `sink`, possibly as slices of `chunk`.
  /// Returns the state after the chunk; bytes after the end of the file part are ignored.
  State Feed(std::string_view chunk, const Sink& sink);

  State state() const { return state_; }
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kError; }

 private:
  // Implementation state; see multipart_reader.cpp.
  State state_ = State::kPreamble;
  std::string delimiter_;  // "\r\n--" + boundary
  std::string carry_;      // bytes held back because they may begin a delimiter
  std::string headers_;    // part header bytes gathered so far
  bool first_line_ = true; // the body may start with "--boundary" without a CR LF
};

}  // namespace transfer
