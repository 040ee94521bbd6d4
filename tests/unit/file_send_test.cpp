// Files streamed by SendFileAndClose to clients that leave halfway: where the kernel sends
// the pages itself (sendfile), a peer gone away must end the connection, not the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_reader.hpp"
#include "net/tcp_server.hpp"
#include "tests/unit/test_client.hpp"

namespace {

using net::ConnectionId;
using net::TcpServer;
using test::Millis;
using test::TestClient;

// Upper bound for each WaitFor poll and each client read in these tests.
constexpr Millis kWait(10000);

// Polls done every 2 ms until it returns true. It returns false once the timeout passes, so an
// ASSERT reports a hang instead of blocking forever.
bool WaitFor(const std::function<bool()>& done, Millis timeout = kWait) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(Millis(2));
  }
  return true;
}

// Writes a fixed temporary file and deletes it when destroyed. Two BigFiles alive at once would
// share one path.
struct BigFile {
  explicit BigFile(std::size_t size) {
    path = (std::filesystem::temp_directory_path() / "lanxfer_file_send_test.bin").string();
    content.resize(size);
    // (i * 131) >> 3 makes neighbouring bytes differ, so a misplaced chunk fails the comparison.
    // For example, i = 8 gives 1048 >> 3 = 131.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) >> 3);
    std::ofstream(path, std::ios::binary).write(content.data(), content.size());
  }
  ~BigFile() { std::filesystem::remove(path); }
  std::string path;  // ASCII: the same in GBK
  std::string content;
};

TEST(FileSendTest, PeerLeavingMidFileEndsOnlyItsConnection) {
  // 24 MiB is far larger than the 64 KiB socket buffers, so the send is still running when the
  // client leaves.
  BigFile file(24 * 1024 * 1024);
  // Runs once with an abortive reset and once with an orderly close, since both can end a send
  // midway.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "peer reset" : "peer closed");
    std::mutex mutex;
    std::vector<int> close_errors;  // guarded by mutex
    std::atomic<int> after_close_calls{0};
    TcpServer server;
    server.SetSocketBufferSize(64 * 1024);
    // Any data from a client is answered with an 8-byte header and the file, and then the
    // connection is closed. The callback counts the finished sends.
    server.SetReceiveHandler([&](TcpServer& s, ConnectionId id, std::string_view) {
      s.SendFileAndClose(id, "HEAD\r\n\r\n", file.path,
                         static_cast<std::int64_t>(file.content.size()),
                         [&] { ++after_close_calls; });
    });
    // Records the error that the close handler reports for each connection. The vector is shared
    // with the test thread, hence the mutex.
    server.SetCloseHandler([&](TcpServer&, ConnectionId, int, int error) {
      std::lock_guard<std::mutex> lock(mutex);
      close_errors.push_back(error);
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));

    TestClient leaver;
    ASSERT_TRUE(leaver.Connect(server.ListeningPort()));
    ASSERT_TRUE(leaver.Write("GET"));
    // Waits for the first bytes, so the file transfer has started before the client leaves.
    ASSERT_FALSE(leaver.ReadSome(4096, kWait).empty());
    reset ? leaver.Reset() : leaver.Close();
    // The after-close callback marks the end of the send, so the check of close_errors below does
    // not race with it.
    ASSERT_TRUE(WaitFor([&] { return after_close_calls == 1; }));
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_EQ(close_errors.size(), 1u);
      EXPECT_NE(close_errors[0], 0) << "the file never arrived whole";
    }

    // The server lives on and sends the whole file to the next client.
    TestClient stayer;
    ASSERT_TRUE(stayer.Connect(server.ListeningPort()));
    ASSERT_TRUE(stayer.Write("GET"));
    const std::string got = stayer.ReadToEnd(Millis(60000));
    // 8 is the length of "HEAD\r\n\r\n", which comes before the file bytes.
    ASSERT_EQ(got.size(), 8 + file.content.size());
    EXPECT_TRUE(got.compare(8, std::string::npos, file.content) == 0);
    // The after-close callback also runs after a complete send, so the count reaches 2.
    ASSERT_TRUE(WaitFor([&] { return after_close_calls == 2; }));
  }
}

TEST(FileSendTest, PeersResettingAtAnyPointLeaveTheProcessAlive) {
  // A reset that lands while the kernel is sending can raise SIGPIPE in a call that still
  // reports bytes sent; a pending signal left behind would end the process here.
  BigFile file(8 * 1024 * 1024);
  std::atomic<int> closes{0};
  TcpServer server;
  server.SetSocketBufferSize(1024 * 1024);  // the program's own size
  server.SetReceiveHandler([&](TcpServer& s, ConnectionId id, std::string_view) {
    s.SendFileAndClose(id, "HEAD\r\n\r\n", file.path,
                       static_cast<std::int64_t>(file.content.size()));
  });
  server.SetCloseHandler([&](TcpServer&, ConnectionId, int, int) { ++closes; });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  constexpr int kPeers = 200;
  for (int i = 0; i < kPeers; ++i) {
    TestClient leaver;
    ASSERT_TRUE(leaver.Connect(server.ListeningPort()));
    ASSERT_TRUE(leaver.Write("GET"));
    std::size_t got = 0;
    // i % 16 spreads the resets across the stream. i = 0 leaves after 1 byte, and i = 15 leaves
    // after 15 * 128 KiB + 1 = 1966081 bytes. Reads stop at 1000, or earlier if the server has
    // ended the stream.
    const std::size_t want = static_cast<std::size_t>(i % 16) * 128 * 1024 + 1;
    for (int read = 0; read < 1000 && got < want && !leaver.Ended(); ++read) {
      got += leaver.ReadSome(64 * 1024, kWait).size();
    }
    leaver.Reset();
  }
  // Every one of the 200 connections must reach the close handler, not only those reset early.
  ASSERT_TRUE(WaitFor([&] { return closes == kPeers; }));
  TestClient stayer;
  ASSERT_TRUE(stayer.Connect(server.ListeningPort()));
  ASSERT_TRUE(stayer.Write("GET"));
  // A full transfer after all the resets shows that the server still serves.
  EXPECT_EQ(stayer.ReadToEnd(Millis(60000)).size(), 8 + file.content.size());
}

TEST(FileSendTest, SendToRefusesWhatItCannotSend) {
  // The test is skipped where FileReader cannot hand data to a socket directly.
  if (!platform::FileReader::CanSendToSocket()) GTEST_SKIP() << "pieces are read and sent here";
  BigFile file(1000);
  platform::FileReader reader;
  // sent starts at 7, so the next check proves SendTo clears it on failure.
  std::size_t sent = 7;
  EXPECT_EQ(reader.SendTo(0, 0, 10, sent), platform::FileReader::SendResult::kFailed)
      << "no file open";
  EXPECT_EQ(sent, 0u);
  ASSERT_TRUE(reader.Open(file.path));
  // A negative offset or a zero length is refused rather than sent.
  EXPECT_EQ(reader.SendTo(0, -1, 10, sent), platform::FileReader::SendResult::kFailed);
  EXPECT_EQ(reader.SendTo(0, 0, 0, sent), platform::FileReader::SendResult::kFailed);
}

}  // namespace
