#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace transfer {

/// A part's header block (its blank line included) may not be longer than this.
constexpr std::size_t kMaxPartHeaderBytes = 16384;

/// The boundary parameter of the Content-Type header in a request head, without quotes;
/// "" when there is none, the type is not multipart/form-data, or the boundary is malformed
/// (empty, over 70 bytes, or holding bytes a boundary may not hold).
std::string BoundaryFromHead(std::string_view head);

/// Incremental reader of one multipart/form-data body: fed the body in chunks of any size,
/// it hands exactly the bytes of the file part (the first part that names a filename, or
/// the field "file") to the sink, in order, and reports when that part has ended. A body
/// that closes without a file part, or whose part headers run too long, fails. It never
/// sees a socket. Not thread safe: one reader per upload.
class MultipartFileReader {
 public:
  enum class State { kPreamble, kPartHeaders, kFileData, kOtherPart, kDone, kError };
  using Sink = std::function<void(std::string_view file_bytes)>;

  /// A malformed boundary leaves the reader in kError from the start.
  explicit MultipartFileReader(std::string boundary);

  /// Feeds the next body bytes. File bytes go to `sink`, possibly as slices of `chunk`.
  /// Returns the state after the chunk; bytes after the end of the file part are ignored.
  State Feed(std::string_view chunk, const Sink& sink);

  State state() const { return state_; }
  bool Done() const { return state_ == State::kDone; }
  bool Failed() const { return state_ == State::kError; }

 private:
  std::string_view FeedBody(std::string_view chunk, const Sink& sink);
  std::string_view FeedHeaders(std::string_view chunk);
  void Emit(std::string_view bytes, const Sink& sink) const;

  State state_ = State::kPreamble;
  std::string delimiter_;  // "\r\n--" + boundary
  std::string carry_;      // bytes held back because they may begin a delimiter
  std::string headers_;    // part header bytes gathered so far
};

}  // namespace transfer
