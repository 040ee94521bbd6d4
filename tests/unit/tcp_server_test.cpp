/*
 * Drives TcpServer over loopback with TestClient and checks each part of a connection's life: IDs
 * counted from 1 and across restarts, accept, receive and close handlers, answers sent whole then
 * closed, file and streamed bodies, pending byte counts, disconnect, stop and restart, the
 * connection cap, deadlines, send stalls and worker placement. Record installs handlers that log
 * into an Events object under its mutex and wake waiters. A close event's error is 0 for a normal
 * end and non-zero when the connection was aborted, timed out or cut short.
 */
#include "net/tcp_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/test_client.hpp"

namespace {

using net::ConnectionId;
using net::TcpServer;
using test::Millis;
using test::TestClient;

constexpr Millis kWait(10000);  // upper bound for anything that should happen "soon"

// One close handler call, with the operation and error it was given. Tests read an error of 0 as a
// normal end.
struct CloseEvent {
  ConnectionId id;
  int operation;
  int error;
};

// What the handlers saw; every wait is bounded.
struct Events {
  // Rechecks on every event and every few milliseconds, for conditions no handler signals.
  template <class Predicate>
  bool WaitUntil(Predicate predicate, Millis timeout = kWait) {
    // The deadline is fixed before the loop, so frequent or spurious wakeups cannot stretch the
    // wait past timeout.
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      // The 5 ms cap rechecks predicates that read server state, which no handler signals. The
      // predicate always runs with mutex held.
      changed.wait_for(lock, Millis(5));
    }
    return true;
  }
  bool WaitForAccepts(std::size_t count) {
    return WaitUntil([&] { return accepted.size() >= count; });
  }
  bool WaitForCloses(std::size_t count) {
    return WaitUntil([&] { return closed.size() >= count; });
  }
  std::vector<CloseEvent> ClosesOf(ConnectionId id) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<CloseEvent> found;
    for (const CloseEvent& event : closed) {
      if (event.id == id) found.push_back(event);
    }
    return found;
  }
  std::string ReceivedBy(ConnectionId id) {
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] inserts an empty string for an unknown ID, so a connection that sent nothing
    // gives an empty result.
    return received[id];
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ConnectionId> accepted;           // guarded by mutex
  std::map<ConnectionId, std::string> received;  // guarded by mutex
  std::map<ConnectionId, int> receive_calls;     // guarded by mutex
  std::vector<CloseEvent> closed;                // guarded by mutex
};

// Records every event; `on_receive` then sees the connection's bytes so far. Tests declare
// the server after the state its handlers touch, so the server stops before that state goes.
using Reply = std::function<void(TcpServer&, ConnectionId, const std::string& so_far)>;

// on_receive is copied into the receive handler and called only after events.mutex is released, so
// it may call back into the server or block without holding the lock.
void Record(TcpServer& server, Events& events, Reply on_receive = {}) {
  server.SetAcceptHandler([&events](TcpServer&, ConnectionId id) {
    std::lock_guard<std::mutex> lock(events.mutex);
    events.accepted.push_back(id);
    events.changed.notify_all();
  });
  server.SetReceiveHandler([&events, on_receive](TcpServer& s, ConnectionId id,
                                                 std::string_view data) {
    std::string so_far;
    {
      std::lock_guard<std::mutex> lock(events.mutex);
      // append returns the stored string, so so_far is a copy of every byte received on this
      // connection so far.
      so_far = events.received[id].append(data.data(), data.size());
      ++events.receive_calls[id];
      events.changed.notify_all();
    }
    if (on_receive) on_receive(s, id, so_far);
  });
  server.SetCloseHandler([&events](TcpServer&, ConnectionId id, int operation, int error) {
    std::lock_guard<std::mutex> lock(events.mutex);
    events.closed.push_back({id, operation, error});
    events.changed.notify_all();
  });
}

// Gives the same bytes for the same size and seed. Each step multiplies and adds on a 32-bit
// state, letting it wrap, and keeps its top 8 bits, so a dropped, repeated or shifted byte shows
// up in a comparison.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Bytes equal, reported without dumping megabytes into the log.
void ExpectSameBytes(const std::string& expected, const std::string& actual) {
  // Comparing sizes first keeps mismatch from reading past the end of actual.
  ASSERT_EQ(expected.size(), actual.size());
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin());
  EXPECT_TRUE(mismatch.first == expected.end())
      << "first difference at byte " << (mismatch.first - expected.begin());
}

TEST(TcpServerTest, AcceptReceiveCloseAndConnectionQueries) {
  Events events;
  TcpServer server;
  Record(server, events);
  // Port 0 lets the system choose a port; ListeningPort then reports the one actually bound.
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  EXPECT_TRUE(server.IsRunning());
  EXPECT_FALSE(server.Start("127.0.0.1", 0)) << "starting a running server";
  const std::uint16_t port = server.ListeningPort();
  ASSERT_NE(port, 0);

  TestClient first, second;
  ASSERT_TRUE(first.Connect(port));
  ASSERT_TRUE(events.WaitForAccepts(1));
  // Binding the client to a second loopback address gives GetRemoteAddress a different address to
  // report.
  ASSERT_TRUE(second.Connect(port, Millis(5000), "127.10.200.5"));  // 1-, 2- and 3-digit parts
  ASSERT_TRUE(events.WaitForAccepts(2));
  // IDs are handed out in accept order, starting at 1.
  EXPECT_EQ(events.accepted, (std::vector<ConnectionId>{1, 2}));
  EXPECT_EQ(server.GetAllConnectionIds(), (std::vector<ConnectionId>{1, 2}));

  std::string address;
  std::uint16_t address_port = 0;
  ASSERT_TRUE(server.GetLocalAddress(1, address, address_port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(address_port, port);
  ASSERT_TRUE(server.GetRemoteAddress(1, address, address_port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(address_port, first.LocalPort());
  ASSERT_TRUE(server.GetRemoteAddress(2, address, address_port));
  EXPECT_EQ(address, "127.10.200.5");

  ASSERT_TRUE(first.Write("hello"));
  // WaitUntil holds events.mutex while the predicate reads received.
  EXPECT_TRUE(events.WaitUntil([&] { return events.received[1] == "hello"; }));
  first.Close();
  ASSERT_TRUE(events.WaitForCloses(1));
  const std::vector<CloseEvent> closes = events.ClosesOf(1);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].error, 0) << "a peer that leaves cleanly is a normal end";
  EXPECT_EQ(server.GetAllConnectionIds(), (std::vector<ConnectionId>{2}));

  // A connection that is gone, and one that never was, answer false everywhere.
  std::size_t pending = 0;
  for (ConnectionId gone : {ConnectionId{1}, ConnectionId{99}}) {
    SCOPED_TRACE(gone);
    EXPECT_FALSE(server.Send(gone, "x"));
    EXPECT_FALSE(server.SendAndClose(gone, "x"));
    EXPECT_FALSE(server.Disconnect(gone, false));
    EXPECT_FALSE(server.GetPendingDataLength(gone, pending));
    EXPECT_FALSE(server.GetLocalAddress(gone, address, address_port));
    // SetDeadline returns nothing, so for these IDs the call only has to be accepted.
    server.SetDeadline(gone, 1);
  }
}

TEST(TcpServerTest, StartFailsOnBadAddressOrBusyPort) {
  TcpServer holder, other;
  ASSERT_TRUE(holder.Start("127.0.0.1", 0));
  // A second server cannot listen on a port already held, and a failed Start leaves it stopped
  // with port 0.
  EXPECT_FALSE(other.Start("127.0.0.1", holder.ListeningPort())) << "port already listened on";
  EXPECT_FALSE(other.Start("not an address", 0));
  EXPECT_FALSE(other.IsRunning());
  EXPECT_EQ(other.ListeningPort(), 0);
}

TEST(TcpServerTest, RequestSplitOverReadsIsReassembled) {
  Events events;
  TcpServer server;
  Record(server, events, [](TcpServer& s, ConnectionId id, const std::string& so_far) {
    // Answers only once the blank line that ends an HTTP head is in, so the reply must hold every
    // 10-byte piece, in order.
    if (so_far.find("\r\n\r\n") != std::string::npos) s.SendAndClose(id, "answer:" + so_far);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  for (std::size_t at = 0; at < request.size(); at += 10) {
    ASSERT_TRUE(client.Write(request.substr(at, 10)));
    // The 30 ms pauses make it likely that the pieces arrive in separate reads, which
    // receive_calls checks at the end.
    std::this_thread::sleep_for(Millis(30));
  }
  EXPECT_EQ(client.ReadToEnd(kWait), "answer:" + request);
  EXPECT_TRUE(client.Ended());
  ASSERT_TRUE(events.WaitForCloses(1));
  EXPECT_EQ(events.closed[0].error, 0) << "our close after the answer is a normal end";
  // receive_calls is guarded by events.mutex, like the other records.
  std::lock_guard<std::mutex> lock(events.mutex);
  EXPECT_GE(events.receive_calls[1], 2) << "the pieces should have come in separate reads";
}

TEST(TcpServerTest, SendAndCloseDeliversEveryByteToASlowReader) {
  Events events;
  const std::string payload = Pattern(6 * 1024 * 1024 + 7, 1);
  std::atomic<int> after_close_calls{0};
  std::atomic<bool> gone_at_after_close{false};
  TcpServer server;
  // A 64 KiB socket buffer against a 6 MiB answer keeps most of the answer queued in the server
  // while the client reads.
  server.SetSocketBufferSize(64 * 1024);
  Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
    // The after-close callback records whether GetPendingDataLength has stopped knowing the ID,
    // which shows that the connection is gone by the time the callback runs.
    s.SendAndClose(id, payload, [&s, id, &after_close_calls, &gone_at_after_close] {
      std::size_t pending = 0;
      gone_at_after_close = !s.GetPendingDataLength(id, pending);
      ++after_close_calls;
    });
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(client.Write("GET"));
  ExpectSameBytes(payload, client.ReadToEnd(Millis(60000), Millis(1)));
  EXPECT_TRUE(client.Ended());
  ASSERT_TRUE(events.WaitForCloses(1));
  EXPECT_EQ(events.ClosesOf(1).size(), 1u);
  EXPECT_EQ(events.closed[0].error, 0);
  EXPECT_TRUE(events.WaitUntil([&] { return after_close_calls == 1; }));
  EXPECT_TRUE(gone_at_after_close) << "after_close must run once the connection is closed";
}

// A file under the system's temporary folder, written natively and named in GBK for the server.
struct TempFile {
  // The file is written through the UTF-8 name, and the server gets the same folder joined to the
  // GBK name. The destructor removes the file whether the test passed or not.
  TempFile(const std::string& utf8_name, const std::string& gbk_name, const std::string& bytes) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    native = folder / std::filesystem::u8path(utf8_name);
    gbk_path = folder.string() + static_cast<char>(std::filesystem::path::preferred_separator) +
               gbk_name;
    std::ofstream out(native, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(native, ignored);
  }
  std::filesystem::path native;
  std::string gbk_path;
};

TEST(TcpServerTest, SendFileAndCloseStreamsTheFileByteExact) {
  // 3145851 is 3 MiB plus 123, so a send's last piece is partial, and offset 262143 starts one
  // byte before the 256 KiB mark. The last two cases promise more than the file holds: 5000 bytes
  // of a 1000-byte file, and 10 bytes starting at 2000, past its end.
  struct Case {
    const char* utf8_name;
    const char* gbk_name;
    std::size_t file_size;
    std::int64_t offset;  // where the bytes to send start
    std::int64_t length;  // bytes to send
    bool complete;        // false: the file is shorter than promised
  } const cases[] = {
      {"lanxfer_tcp_big.bin", "lanxfer_tcp_big.bin", 3145851, 0, 3145851, true},
      // a Chinese name: UTF-8 for the file system, GBK for the server
      {"lanxfer_tcp_\xE4\xB8\xAD\xE6\x96\x87.bin", "lanxfer_tcp_\xD6\xD0\xCE\xC4.bin", 300000,
       0, 300000, true},
      {"lanxfer_tcp_prefix.bin", "lanxfer_tcp_prefix.bin", 1024 * 1024, 0, 1000, true},
      // from the middle, across piece boundaries, and the last byte alone
      {"lanxfer_tcp_middle.bin", "lanxfer_tcp_middle.bin", 3145851, 262143, 2097155, true},
      {"lanxfer_tcp_tail.bin", "lanxfer_tcp_tail.bin", 3145851, 3145850, 1, true},
      {"lanxfer_tcp_empty.bin", "lanxfer_tcp_empty.bin", 0, 0, 0, true},
      {"lanxfer_tcp_short.bin", "lanxfer_tcp_short.bin", 1000, 0, 5000, false},
      {"lanxfer_tcp_past.bin", "lanxfer_tcp_past.bin", 1000, 2000, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8_name);
    const std::string content = Pattern(c.file_size, 2);
    TempFile file(c.utf8_name, c.gbk_name, content);
    Events events;
    std::atomic<int> sent{-1};
    TcpServer server;
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
      // Records whether SendFileAndClose took on the send. The atomic starts at -1 so the test can
      // wait for the call itself.
      sent = s.SendFileAndClose(id, "HEAD\r\n\r\n", file.gbk_path, c.offset, c.length) ? 1 : 0;
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("GET"));
    const std::string got = client.ReadToEnd(Millis(60000));
    // The call may return after the client has seen the end: a short file ends it at once.
    EXPECT_TRUE(events.WaitUntil([&] { return sent != -1; }));
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(client.Ended());
    ASSERT_TRUE(events.WaitForCloses(1));
    if (c.complete) {
      // The 8-byte head comes first, then exactly length bytes starting at offset.
      ExpectSameBytes("HEAD\r\n\r\n" + content.substr(static_cast<std::size_t>(c.offset),
                                                        static_cast<std::size_t>(c.length)),
                      got);
      EXPECT_EQ(events.closed[0].error, 0);
    } else {
      // A short file may end the send early: the client gets at most the head and the whole file,
      // and the close must report an error.
      EXPECT_LE(got.size(), 8 + c.file_size);
      EXPECT_NE(events.closed[0].error, 0) << "a body cut short must not end like a complete one";
    }
  }
}

// A body made while it is sent: pieces of whatever size the source gives, byte exact, and
// a source that fails before its length ends the connection as an error.
TEST(TcpServerTest, SendStreamAndCloseSendsWhatTheSourceMakes) {
  // A BodySource that gives its content in pieces of at most most bytes and returns -1 once
  // fail_at bytes have been given, so a failing case stops partway.
  class Counting final : public net::BodySource {
   public:
    Counting(std::string content, std::size_t fail_at, std::size_t most)
        : content_(std::move(content)), fail_at_(fail_at), most_(most) {}
    std::int64_t Fill(char* out, std::size_t size) override {
      if (at_ >= fail_at_) return -1;
      // Each piece is the smallest of the buffer size, most, what is left, and what is left before
      // fail_at. For example, most 7 on 30001 bytes gives 4285 pieces of 7 and one of 6; once
      // everything is given, a call returns 0.
      const std::size_t n = std::min({size, most_, content_.size() - at_, fail_at_ - at_});
      std::memcpy(out, content_.data() + at_, n);
      at_ += n;
      return static_cast<std::int64_t>(n);
    }

   private:
    std::string content_;
    std::size_t fail_at_, most_, at_ = 0;
  };
  const struct {
    std::size_t length, fail_at, most;  // `most`: the largest piece the source gives at once
    bool complete;
  } cases[] = {
      {3145851, SIZE_MAX, SIZE_MAX, true},
      {30001, SIZE_MAX, 7, true},  // tiny pieces
      {1, SIZE_MAX, SIZE_MAX, true},
      {2000000, 1500000, SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string content = Pattern(c.length, 3);
    Events events;
    TcpServer server;
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
      s.SendStreamAndClose(id, "HEAD\r\n\r\n", static_cast<std::int64_t>(c.length),
                           std::make_unique<Counting>(content, c.fail_at, c.most));
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("GET"));
    const std::string got = client.ReadToEnd(Millis(60000));
    EXPECT_TRUE(client.Ended());
    ASSERT_TRUE(events.WaitForCloses(1));
    if (c.complete) {
      ExpectSameBytes("HEAD\r\n\r\n" + content, got);
      EXPECT_EQ(events.closed[0].error, 0);
    } else {
      // At most the head plus the 1500000 bytes given before the source failed reach the client.
      EXPECT_LE(got.size(), 8 + c.fail_at);
      EXPECT_NE(events.closed[0].error, 0) << "a body cut short must not end like a complete one";
    }
  }
}

TEST(TcpServerTest, SendFileAndCloseRefusesAMissingFile) {
  Events events;
  std::atomic<int> sent{-1};
  TcpServer server;
  Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
    // For a missing file SendFileAndClose returns false and leaves the connection open and
    // unanswered.
    sent = s.SendFileAndClose(id, "HEAD", "/no/such/lanxfer/file.bin", 10) ? 1 : 0;
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(client.Write("GET"));
  ASSERT_TRUE(events.WaitUntil([&] { return sent != -1; }));
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(server.GetAllConnectionIds().size(), 1u) << "the caller decides what to answer";
}

TEST(TcpServerTest, PendingLengthFallsToZeroAsTheClientReads) {
  Events events;
  TcpServer server;
  // The small socket buffers keep much of the 24 MiB below in the server's queue.
  server.SetSocketBufferSize(64 * 1024);
  Record(server, events);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(events.WaitForAccepts(1));

  // Send queues the whole payload and returns. While the client reads nothing, the pending count
  // stays between 1 and the payload size.
  const std::string payload = Pattern(24 * 1024 * 1024, 3);
  ASSERT_TRUE(server.Send(1, payload));
  std::size_t pending = 0;
  ASSERT_TRUE(server.GetPendingDataLength(1, pending));
  EXPECT_GT(pending, 0u) << "counted as soon as Send returns";
  std::this_thread::sleep_for(Millis(200));
  ASSERT_TRUE(server.GetPendingDataLength(1, pending));
  EXPECT_GT(pending, 0u) << "more than the kernel buffers hold stays queued";
  EXPECT_LE(pending, payload.size());

  std::string got;
  // Reads in pieces of up to 256 KiB until every byte is in or the client sees the end. An empty
  // piece stops the loop.
  while (got.size() < payload.size() && !client.Ended()) {
    const std::string piece = client.ReadSome(256 * 1024, kWait);
    if (piece.empty()) break;
    got += piece;
  }
  ExpectSameBytes(payload, got);
  // Calling GetPendingDataLength inside the predicate retries it every few milliseconds until the
  // queue has drained to 0.
  EXPECT_TRUE(events.WaitUntil([&] {
    return server.GetPendingDataLength(1, pending) && pending == 0;
  }));
  ASSERT_TRUE(server.Disconnect(1, false));
  EXPECT_TRUE(client.WaitForEnd(kWait));
  ASSERT_TRUE(events.WaitForCloses(1));
  EXPECT_EQ(events.closed[0].error, 0);
}

TEST(TcpServerTest, DisconnectClosesTheConnection) {
  for (bool force : {true, false}) {
    SCOPED_TRACE(force ? "forced" : "normal");
    Events events;
    TcpServer server;
    Record(server, events);
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(events.WaitForAccepts(1));
    // Both kinds of disconnect close with kOpClose; a forced one reports a non-zero error, a
    // normal one 0.
    ASSERT_TRUE(server.Disconnect(1, force));
    EXPECT_TRUE(client.WaitForEnd(kWait));
    ASSERT_TRUE(events.WaitForCloses(1));
    EXPECT_EQ(events.ClosesOf(1).size(), 1u);
    EXPECT_EQ(events.closed[0].operation, TcpServer::kOpClose);
    EXPECT_EQ(events.closed[0].error != 0, force);
    // After the close the ID is unknown, so later calls on it fail.
    EXPECT_FALSE(server.Disconnect(1, true));
    EXPECT_FALSE(server.Send(1, "late"));
  }
}

TEST(TcpServerTest, StopClosesEverythingOnceAndTheServerRestarts) {
  Events events;
  std::atomic<int> after_close_calls{0};
  TcpServer server;
  server.SetSocketBufferSize(64 * 1024);
  Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
    // Each connection that sends gets a 16 MiB answer with an after-close callback. Only the first
    // client sends, and it never reads.
    s.SendAndClose(id, Pattern(16 * 1024 * 1024, 4), [&] { ++after_close_calls; });
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<TestClient> clients(5);
  for (TestClient& client : clients) ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(events.WaitForAccepts(5));
  ASSERT_TRUE(clients[0].Write("GET"));  // a send that cannot finish: the client never reads
  ASSERT_TRUE(events.WaitUntil([&] { return !events.received[1].empty(); }));

  // Stop must close all five connections once each, including the one whose send is still queued,
  // and must run that send's after-close callback before it returns. Both are checked right after
  // the call, without waiting.
  server.Stop();
  EXPECT_FALSE(server.IsRunning());
  EXPECT_EQ(server.ListeningPort(), 0);
  EXPECT_TRUE(server.GetAllConnectionIds().empty());
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    std::set<ConnectionId> ids;
    for (const CloseEvent& event : events.closed) ids.insert(event.id);
    EXPECT_EQ(events.closed.size(), 5u);
    EXPECT_EQ(ids, (std::set<ConnectionId>{1, 2, 3, 4, 5}));
  }
  EXPECT_EQ(after_close_calls, 1);
  for (TestClient& client : clients) EXPECT_TRUE(client.WaitForEnd(kWait));
  // A second Stop on a stopped server adds no close events.
  server.Stop();
  EXPECT_EQ(events.closed.size(), 5u);

  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient again;
  ASSERT_TRUE(again.Connect(server.ListeningPort()));
  ASSERT_TRUE(events.WaitForAccepts(6));
  // Stop does not reset IDs: after connections 1 to 5 the next one is 6.
  EXPECT_EQ(events.accepted.back(), 6u) << "IDs go on counting across a restart";
  ASSERT_TRUE(again.Write("x"));
  EXPECT_TRUE(events.WaitUntil([&] { return events.received[6] == "x"; }));
}

// The daily restart listens on the same port again while the connections the server closed
// itself still sit in TIME_WAIT on it.
TEST(TcpServerTest, RestartsOnTheSamePortAfterServing) {
  Events events;
  TcpServer server;
  Record(server, events, [](TcpServer& s, ConnectionId id, const std::string&) {
    s.SendAndClose(id, "done");
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  const std::uint16_t port = server.ListeningPort();
  // Each round the server answers and closes the connection itself, then restarts on the same
  // port, which must succeed.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Write("GET"));
    EXPECT_EQ(client.ReadToEnd(kWait), "done");
    ASSERT_TRUE(events.WaitForCloses(static_cast<std::size_t>(round) + 1));
    server.Stop();
    ASSERT_TRUE(server.Start("127.0.0.1", port));
  }
}

TEST(TcpServerTest, FiftyClientsAtOnceEachGetTheirOwnAnswer) {
  constexpr int kClients = 50;
  Events events;
  std::mutex busy_mutex;
  std::set<ConnectionId> busy;  // connections inside a handler right now
  std::atomic<int> overlaps{0};
  TcpServer server;
  // Four workers for fifty connections, so several connections share each worker.
  server.SetWorkerCount(4);
  Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string& so_far) {
    {
      std::lock_guard<std::mutex> lock(busy_mutex);
      // insert fails when the same ID is already inside a handler on another thread, which counts
      // as an overlap.
      if (!busy.insert(id).second) ++overlaps;
    }
    std::this_thread::sleep_for(Millis(2));
    // Only the write of "\n" ends the text with a newline, so each connection is answered once,
    // after its second write.
    if (so_far.size() >= 2 && so_far.back() == '\n') s.SendAndClose(id, "pong " + so_far);
    std::lock_guard<std::mutex> lock(busy_mutex);
    busy.erase(id);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<TestClient> clients(kClients);
  for (TestClient& client : clients) ASSERT_TRUE(client.Connect(server.ListeningPort()));
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i].Write("ping " + std::to_string(i)));
  // Every client writes its text before any writes its newline, so all fifty connections are open
  // at once.
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i].Write("\n"));
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i].ReadToEnd(kWait), "pong ping " + std::to_string(i) + "\n");
  }
  ASSERT_TRUE(events.WaitForCloses(kClients));
  std::lock_guard<std::mutex> lock(events.mutex);
  std::set<ConnectionId> ids(events.accepted.begin(), events.accepted.end());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), static_cast<ConnectionId>(kClients));
  for (const CloseEvent& event : events.closed) EXPECT_EQ(event.error, 0);
  EXPECT_EQ(overlaps, 0) << "one connection's handlers ran at once";
}

// For WaitUntil's predicates, which run under the events' lock.
bool Closed(const Events& events, ConnectionId id) {
  for (const CloseEvent& event : events.closed) {
    if (event.id == id) return true;
  }
  return false;
}

// Short requests stay on one thread; a connection streaming a body sends the next ones to
// another, so several transfers use several cores.
TEST(TcpServerTest, ConnectionsSpreadOverWorkersOnlyWhileOneCarriesATransfer) {
  Events events;
  std::mutex threads_mutex;
  std::map<ConnectionId, std::thread::id> threads;  // where each connection's handlers run
  TcpServer server;
  // Two workers let placement be seen: each handler records the thread it ran on for its
  // connection.
  server.SetWorkerCount(2);
  Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string& so_far) {
    {
      std::lock_guard<std::mutex> lock(threads_mutex);
      threads[id] = std::this_thread::get_id();
    }
    // Text without a trailing newline is a body still coming in; the connection is left open.
    if (so_far.back() != '\n') return;
    // Marks the request as whole before answering, so the close does not wait for the client's
    // end.
    s.SetInputComplete(id);
    s.SendAndClose(id, "done");
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  auto thread_of = [&](ConnectionId id) {
    std::lock_guard<std::mutex> lock(threads_mutex);
    return threads[id];
  };
  auto ask = [&](ConnectionId id) {  // one short request, answered and closed
    TestClient client;
    EXPECT_TRUE(client.Connect(server.ListeningPort()));
    EXPECT_TRUE(client.Write("page\n"));
    EXPECT_EQ(client.ReadToEnd(kWait), "done");
    EXPECT_TRUE(events.WaitUntil([&] { return Closed(events, id); }));
  };
  // Each short request is finished before the next starts, and all of them must land on connection
  // 1's worker.
  for (ConnectionId id = 1; id <= 4; ++id) ask(id);
  for (ConnectionId id = 2; id <= 4; ++id) EXPECT_EQ(thread_of(id), thread_of(1));

  TestClient upload;  // connection 5: a body arriving piece by piece
  ASSERT_TRUE(upload.Connect(server.ListeningPort()));
  ASSERT_TRUE(upload.Write("body..."));
  ASSERT_TRUE(events.WaitUntil([&] { return events.received[5] == "body..."; }));
  ask(6);  // may still be placed by the choice made before the upload began
  ask(7);
  EXPECT_EQ(thread_of(5), thread_of(1));
  EXPECT_NE(thread_of(7), thread_of(5)) << "a second connection shares the busy worker";

  ASSERT_TRUE(upload.Write("end\n"));
  EXPECT_EQ(upload.ReadToEnd(kWait), "done");
  ASSERT_TRUE(events.WaitUntil([&] { return Closed(events, 5); }));
  ask(8);
  ask(9);
  EXPECT_EQ(thread_of(9), thread_of(1)) << "short requests went back to the first worker";
}

TEST(TcpServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Events events;
  TcpServer server;
  // With a cap of 5, only 5 of the 8 connects become connections. The server closes the other 3
  // without any accept or close event.
  server.SetMaxConnections(5);
  Record(server, events);
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  std::vector<TestClient> clients(8);
  for (TestClient& client : clients) ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(events.WaitForAccepts(5));

  int refused = 0;
  // WaitForEnd is true only for a client the server closed. Accepted clients stay open, so exactly
  // three end within 300 ms.
  for (TestClient& client : clients) refused += client.WaitForEnd(Millis(300)) ? 1 : 0;
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(events.accepted.size(), 5u);
  EXPECT_TRUE(events.closed.empty()) << "refused sockets never became connections";
  EXPECT_EQ(server.GetAllConnectionIds().size(), 5u);

  // Closing one accepted connection frees a place, so the next connect is accepted as the sixth.
  ASSERT_TRUE(server.Disconnect(events.accepted[0], true));
  ASSERT_TRUE(events.WaitForCloses(1));
  TestClient late;
  ASSERT_TRUE(late.Connect(server.ListeningPort()));
  EXPECT_TRUE(events.WaitForAccepts(6)) << "room again below the cap";
}

TEST(TcpServerTest, DeadlineClosesASilentConnectionUnlessChanged) {
  struct Case {
    const char* name;
    std::uint32_t first, second;  // second 0xFFFFFFFF: not changed
    bool closes;
  } const cases[] = {
      {"kept", 100, 0xFFFFFFFFu, true},
      {"cleared", 100, 0, false},
      {"moved later", 100, 60000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    TcpServer server;
    Record(server, events);
    server.SetAcceptHandler([&](TcpServer& s, ConnectionId id) {
      // The accept handler sets a 100 ms deadline, then may replace it: 0 clears it and 60000
      // moves it past the test's end. A deadline left at 100 ms closes the silent client with a
      // non-zero error.
      s.SetDeadline(id, c.first);
      if (c.second != 0xFFFFFFFFu) s.SetDeadline(id, c.second);
      std::lock_guard<std::mutex> lock(events.mutex);
      events.accepted.push_back(id);
      events.changed.notify_all();
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(events.WaitForAccepts(1));
    if (c.closes) {
      EXPECT_TRUE(client.WaitForEnd(kWait));
      ASSERT_TRUE(events.WaitForCloses(1));
      EXPECT_NE(events.closed[0].error, 0);
    } else {
      EXPECT_FALSE(client.WaitForEnd(Millis(400)));
      EXPECT_EQ(server.GetAllConnectionIds().size(), 1u);
      // A deadline set later on the same connection still fires, so clearing one does not stop
      // later ones.
      server.SetDeadline(1, 10);  // a later deadline still works
      EXPECT_TRUE(client.WaitForEnd(kWait));
    }
  }
}

TEST(TcpServerTest, AfterCloseRunsWhenThePeerHasGone) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "peer reset" : "peer closed");
    Events events;
    std::atomic<int> after_close_calls{0};
    TcpServer server;
    server.SetSocketBufferSize(64 * 1024);
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
      s.SendAndClose(id, Pattern(16 * 1024 * 1024, 5), [&] { ++after_close_calls; });
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("GET"));
    // The client leaves while most of the answer is still queued.
    std::size_t pending = 0;
    // Waits until part of the 16 MiB answer is queued, so the client leaves in the middle of the
    // send.
    ASSERT_TRUE(events.WaitUntil([&] {
      return server.GetPendingDataLength(1, pending) && pending > 0;
    }));
    // Both a reset and an orderly close by the peer must give one close event with an error, and
    // the after-close callback still runs once.
    reset ? client.Reset() : client.Close();
    ASSERT_TRUE(events.WaitForCloses(1));
    EXPECT_TRUE(events.WaitUntil([&] { return after_close_calls == 1; }));
    EXPECT_EQ(events.ClosesOf(1).size(), 1u);
    EXPECT_NE(events.closed[0].error, 0) << "the answer never arrived";
  }
}

TEST(TcpServerTest, AnAnswerToACompleteRequestClosesWithoutWaitingForThePeer) {
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "request complete" : "more may follow");
    Events events;
    const std::string answer = Pattern(300 * 1000, 9);
    TcpServer server;
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
      // With SetInputComplete the server closes right after the answer. Without it, the server
      // keeps the connection open until the client ends its side, and the close is still normal.
      if (complete) s.SetInputComplete(id);
      s.SendAndClose(id, answer);
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("GET"));
    std::string got;  // the answer, without reading on to the server's end
    // Reads only up to the answer's length, at most 1000 times, so the client never waits for the
    // server's end.
    for (int i = 0; i < 1000 && got.size() < answer.size() && !client.Ended(); ++i) {
      got += client.ReadSome(answer.size() - got.size(), kWait);
    }
    ExpectSameBytes(answer, got);
    if (complete) {
      // Well within the 5 s a server waits for a client's end.
      EXPECT_TRUE(events.WaitUntil([&] { return !events.closed.empty(); }, Millis(2000)))
          << "the server should not wait for the client's end";
    } else {
      EXPECT_FALSE(events.WaitUntil([&] { return !events.closed.empty(); }, Millis(300)))
          << "a close before the client's end could reset bytes it is still sending";
    }
    EXPECT_TRUE(client.WaitForEnd(kWait));
    ASSERT_TRUE(events.WaitForCloses(1));
    EXPECT_EQ(events.closed[0].error, 0);
  }
}

// A handler that closes its own connection must not have the close handler or the
// after-close callback run inside it: they may take locks the handler holds.
TEST(TcpServerTest, AHandlerClosingItsConnectionHearsOfItOnlyAfterReturning) {
  enum class How { kAnswer, kDisconnect, kAbort };
  for (How how : {How::kAnswer, How::kDisconnect, How::kAbort}) {
    SCOPED_TRACE(static_cast<int>(how));
    Events events;
    // in_handler marks the time the receive handler is running. A close handler or after-close
    // callback that sees it set ran inside the handler.
    std::atomic<bool> in_handler{false};
    std::atomic<int> reentered{0}, after_close_calls{0};
    // Set inside the handler after it has closed its own connection: GetPendingDataLength must
    // still succeed there, so the connection stays known until the handler returns.
    bool still_known = false;
    TcpServer server;
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string&) {
      in_handler = true;
      s.SetInputComplete(id);
      if (how == How::kAnswer) {
        s.SendAndClose(id, "answer", [&] {
          if (in_handler) ++reentered;
          ++after_close_calls;
        });
      } else {
        s.Disconnect(id, how == How::kAbort);
      }
      std::size_t pending = 0;
      still_known = s.GetPendingDataLength(id, pending);
      in_handler = false;
    });
    // Replaces Record's close handler so it can also count calls that arrive while in_handler is
    // set.
    server.SetCloseHandler([&](TcpServer&, ConnectionId id, int operation, int error) {
      if (in_handler) ++reentered;
      std::lock_guard<std::mutex> lock(events.mutex);
      events.closed.push_back({id, operation, error});
      events.changed.notify_all();
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("GET"));
    const std::string got = client.ReadToEnd(kWait);
    EXPECT_EQ(got, how == How::kAnswer ? "answer" : "");
    ASSERT_TRUE(events.WaitForCloses(1));
    EXPECT_EQ(events.ClosesOf(1).size(), 1u);
    EXPECT_EQ(reentered, 0);
    EXPECT_TRUE(still_known) << "the connection vanished while its handler was running";
    if (how == How::kAnswer) EXPECT_TRUE(events.WaitUntil([&] { return after_close_calls == 1; }));
    EXPECT_TRUE(events.WaitUntil([&] { return server.GetAllConnectionIds().empty(); }));
  }
}

}  // namespace

TEST(TcpServerTest, ASendThatMakesNoProgressIsClosed) {
  Events events;
  TcpServer server;
  Record(server, events);
  // With a 1.5 s stall limit, a 64 MiB answer to a client that never reads stops moving once the
  // buffers fill, and the server must close the connection with an error.
  server.SetSendStallTimeout(1500);
  server.SetReceiveHandler([](TcpServer& s, ConnectionId id, std::string_view) {
    s.SendAndClose(id, std::string(64 * 1024 * 1024, 'x'));
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;  // asks for a large answer and never reads it
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(client.Write("give"));
  ASSERT_TRUE(events.WaitForCloses(1));
  EXPECT_NE(events.closed[0].error, 0);
  EXPECT_TRUE(server.GetAllConnectionIds().empty());
}

// Bytes announced with ExpectBytes may be taken in batches: the last of them must still
// arrive however few they are, and a slow sender's bytes must reach the handler within a
// few seconds, before its deadline takes it for a silent one.
TEST(TcpServerTest, ExpectedBytesArriveWholeAtAnyPace) {
  struct Case {
    const char* name;
    std::size_t trickle_writes;  // 1000-byte writes 100 ms apart before the rest
    std::uint32_t deadline_ms;   // moved by every read; 0: none
  } const cases[] = {
      {"all at once", 0, 0},
      {"trickle", 10, 0},
      {"trickle under a short deadline", 12, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = Pattern(1024 * 1024 + 13, 5);
    Events events;
    std::atomic<bool> announced{false};
    TcpServer server;
    Record(server, events, [&](TcpServer& s, ConnectionId id, const std::string& so_far) {
      // Every read moves the deadline. Under a 300 ms deadline, 1000-byte writes 100 ms apart keep
      // the connection alive only if each piece reaches the handler promptly.
      if (c.deadline_ms != 0) s.SetDeadline(id, c.deadline_ms);
      if (!announced.exchange(true)) {
        // Announces the rest only once: the body size plus the 1-byte head, minus what has already
        // arrived.
        s.ExpectBytes(id, static_cast<std::int64_t>(body.size() + 1 - so_far.size()));
      }
      // Answers only when the head and the whole body are in.
      if (so_far.size() == 1 + body.size()) s.SendAndClose(id, "done");
    });
    ASSERT_TRUE(server.Start("127.0.0.1", 0));
    TestClient client;
    ASSERT_TRUE(client.Connect(server.ListeningPort()));
    ASSERT_TRUE(client.Write("H"));
    ASSERT_TRUE(events.WaitUntil([&] { return announced.load(); }));
    std::size_t sent = 0;
    // sent counts the trickled bytes; the later writes go on from there.
    for (std::size_t i = 0; i < c.trickle_writes; ++i, sent += 1000) {
      ASSERT_TRUE(client.Write(std::string_view(body).substr(sent, 1000)));
      std::this_thread::sleep_for(Millis(100));
    }
    EXPECT_TRUE(events.WaitUntil([&] { return events.received[1].size() == 1 + sent; },
                                 Millis(3000)))
        << "a slow sender's bytes were held back";
    EXPECT_TRUE(events.ClosesOf(1).empty()) << "closed while its bytes were coming";
    // The last bytes come on their own, fewer than a batch, and the client waits as a
    // browser does, without ending its side.
    ASSERT_TRUE(client.Write(std::string_view(body).substr(sent, body.size() - sent - 1000)));
    std::this_thread::sleep_for(Millis(150));
    ASSERT_TRUE(client.Write(std::string_view(body).substr(body.size() - 1000)));
    EXPECT_EQ(client.ReadToEnd(kWait), "done");
    ExpectSameBytes("H" + body, events.ReceivedBy(1));
  }
}

// A handler may end a connection in the middle of a body it announced; the connection must
// leave every record of the worker (a later deadline check would otherwise touch it).
TEST(TcpServerTest, AHandlerMayEndAConnectionInTheMiddleOfAnAnnouncedBody) {
  Events events;
  TcpServer server;
  Record(server, events, [](TcpServer& s, ConnectionId id, const std::string& so_far) {
    // The first byte announces a 64 MiB body. Once more than 512 KiB has arrived, the handler
    // aborts the connection in the middle of it.
    if (so_far.size() == 1) return s.ExpectBytes(id, 64 * 1024 * 1024);
    if (so_far.size() > 512 * 1024) s.Disconnect(id, true);
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TestClient client;
  ASSERT_TRUE(client.Connect(server.ListeningPort()));
  ASSERT_TRUE(client.Write("H"));
  ASSERT_TRUE(events.WaitUntil([&] { return events.received[1].size() == 1; }));
  client.Write(Pattern(2 * 1024 * 1024, 9), Millis(3000));  // may stop early: the server ended
  EXPECT_TRUE(client.WaitForEnd(kWait));
  ASSERT_TRUE(events.WaitForCloses(1));
  // The 1.5 s wait lets deadline checks pass over the ended connection. A second close event or a
  // leftover ID would show it was still tracked.
  std::this_thread::sleep_for(Millis(1500));  // deadline checks run over the closed one
  EXPECT_EQ(events.ClosesOf(1).size(), 1u);
  EXPECT_TRUE(server.GetAllConnectionIds().empty());
}
