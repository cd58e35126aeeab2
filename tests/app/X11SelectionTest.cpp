// The X reader against owners that serve whole, in pieces, stall, answer
// late or lose the selection while it waits: each owner a client of the X
// server of its own, on a thread of its own, as another program would be.
// Runs on a virtual X server (xvfb-run).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "app/X11Selection.h"

namespace pixolet {
namespace {

using namespace std::chrono_literals;

uint32_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const uint32_t atom = reply != nullptr ? reply->atom : 0;
  std::free(reply);  // NOLINT(cppcoreguidelines-no-malloc)
  return atom;
}

// Waits until the server has done everything asked of it on c so far.
void Sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

QByteArray Noise(int size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Owns CLIPBOARD with bytes as image/png, and answers TARGETS and image/png;
// in pieces (an incremental transfer) when Pieces > 1.
class TOwner {
 public:
  struct TScript {
    QByteArray Bytes;
    int Pieces = 1;
    int StallAfter = -1;                      // pieces sent before it stops; -1: never
    std::function<void()> BeforeAnswer = {};  // on the owner's thread, before the picture's answer
  };

  explicit TOwner(TScript script) : script_(std::move(script)) {
    c_ = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(xcb_connection_has_error(c_), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = Intern(c_, "CLIPBOARD");
    targets_ = Intern(c_, "TARGETS");
    png_ = Intern(c_, "image/png");
    incr_ = Intern(c_, "INCR");
    EXPECT_EQ(::pipe(wake_), 0);
    TakeSelection();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TOwner() {
    stop_ = true;
    [[maybe_unused]] const ssize_t written = ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    xcb_disconnect(c_);
  }

  // From any thread: owner from the server's point of view once this returns.
  void TakeSelection() {
    xcb_set_selection_owner(c_, window_, Intern(c_, "CLIPBOARD"), XCB_CURRENT_TIME);
    Sync(c_);
  }
  int TargetRequests() const { return targetRequests_; }
  // How many picture answers (first pieces) the server has from this owner.
  int Answered() const { return answered_; }

 private:
  struct TTransfer {
    uint32_t Requestor = 0, Property = 0;
    int Sent = 0;  // pieces
    bool Active = false;
  };

  void Serve() {
    pollfd ready[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (!stop_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        Handle(*event);
        std::free(event);  // NOLINT(cppcoreguidelines-no-malloc)
      }
      xcb_flush(c_);
      ::poll(ready, 2, -1);
    }
  }

  void Handle(const xcb_generic_event_t& event) {
    if ((event.response_type & 0x7F) == XCB_SELECTION_REQUEST) {
      const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
      uint32_t property = request.property;
      if (request.target == targets_) {
        ++targetRequests_;
        const uint32_t offered[] = {targets_, png_};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 2,
                            offered);
      } else if (request.target == png_) {
        if (script_.BeforeAnswer) script_.BeforeAnswer();
        if (script_.Pieces == 1) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, png_, 8,
                              static_cast<uint32_t>(script_.Bytes.size()), script_.Bytes.constData());
        } else {
          const auto size = static_cast<uint32_t>(script_.Bytes.size());
          const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &mask);
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
          transfer_ = {request.requestor, property, 0, true};
        }
      } else {
        property = XCB_ATOM_NONE;
      }
      xcb_selection_notify_event_t answer{};
      answer.response_type = XCB_SELECTION_NOTIFY;
      answer.time = request.time;
      answer.requestor = request.requestor;
      answer.selection = request.selection;
      answer.target = request.target;
      answer.property = property;
      xcb_send_event(c_, 0, request.requestor, 0, reinterpret_cast<const char*>(&answer));
      Sync(c_);
      if (request.target == png_) ++answered_;
    } else if ((event.response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (!transfer_.Active || change.window != transfer_.Requestor || change.atom != transfer_.Property ||
          change.state != XCB_PROPERTY_DELETE)
        return;
      if (transfer_.Sent == script_.StallAfter) return;  // never more
      const qsizetype piece = (script_.Bytes.size() + script_.Pieces - 1) / script_.Pieces;
      const QByteArray next = script_.Bytes.mid(transfer_.Sent * piece, piece);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, transfer_.Requestor, transfer_.Property, png_, 8,
                          static_cast<uint32_t>(next.size()), next.constData());
      ++transfer_.Sent;
      if (next.isEmpty()) transfer_.Active = false;  // the end
    }
  }

  TScript script_;
  xcb_connection_t* c_ = nullptr;
  uint32_t window_ = 0, clipboard_ = 0, targets_ = 0, png_ = 0, incr_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_ = false;
  std::atomic<int> targetRequests_ = 0, answered_ = 0;
  TTransfer transfer_;
  std::thread thread_;
};

class X11SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
  }
  // Connected after the owner took the selection, a reader hears of no new
  // owner until the test makes one.
  static std::unique_ptr<TX11Selection> Reader() {
    auto reader = TX11Selection::Connect();
    EXPECT_NE(reader, nullptr);
    return reader;
  }
  static QDeadlineTimer Long() { return QDeadlineTimer(30s); }
  // Short enough for a test to wait out; nothing here depends on its length.
  static QDeadlineTimer Short() { return QDeadlineTimer(300ms); }
  const QString png_ = QStringLiteral("image/png");
};

TEST_F(X11SelectionTest, ReadsTheTypesAndTheBytesWholeOrInPieces) {
  for (const int pieces : {1, 7}) {
    SCOPED_TRACE(pieces);
    const QByteArray bytes = Noise(300'000, static_cast<unsigned>(pieces));
    const TOwner owner({.Bytes = bytes, .Pieces = pieces});
    const auto reader = Reader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Types(Long()), (QStringList{"TARGETS", "image/png"}));
    EXPECT_EQ(reader->Read(png_, Long()), bytes);
    // A selection's types are asked once.
    EXPECT_EQ(reader->Types(Long()), (QStringList{"TARGETS", "image/png"}));
    EXPECT_EQ(owner.TargetRequests(), 1);
  }
}

// An owner that stops half-way through its pieces holds the read only until
// the deadline; and once the deadline has passed, nothing more is asked.
TEST_F(X11SelectionTest, WaitsNoLongerThanTheDeadline) {
  const TOwner owner({.Bytes = Noise(100'000, 1), .Pieces = 5, .StallAfter = 2});
  const auto reader = Reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Read(png_, Short()), QByteArray());
  EXPECT_TRUE(reader->Types(QDeadlineTimer(0)).isEmpty());
  // Requests reach the owner in order: one made above would be counted here.
  EXPECT_EQ(reader->Types(Long()), (QStringList{"TARGETS", "image/png"}));
  EXPECT_EQ(owner.TargetRequests(), 1);
}

// The answer to a request given up on, sent while the reader waits for the
// next owner's, is not taken for that owner's.
TEST_F(X11SelectionTest, ALateAnswerIsNotTakenForTheNextOwners) {
  std::latch lateMayAnswer(1), nextMayAnswer(1);
  const TOwner late({.Bytes = Noise(1000, 1), .BeforeAnswer = [&] { lateMayAnswer.wait(); }});
  const auto reader = Reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Read(png_, Short()), QByteArray());
  std::atomic<bool> asked = false;
  const QByteArray next = Noise(2000, 2);
  const TOwner owner({.Bytes = next, .BeforeAnswer = [&] {
                        if (asked.exchange(true)) return;
                        lateMayAnswer.count_down();
                        while (late.Answered() == 0) std::this_thread::sleep_for(1ms);
                        nextMayAnswer.wait();
                      }});
  EXPECT_TRUE(reader->Read(png_, QDeadlineTimer(2s)).isEmpty()) << "the late owner's bytes";
  nextMayAnswer.count_down();
  EXPECT_EQ(reader->Read(png_, Long()), next);
}

// A new owner that the reader saw while it waited is told once the program
// is back in its event loop: the socket's notifier never sees that event.
TEST_F(X11SelectionTest, ANewOwnerSeenWhileReadingIsToldAfterwards) {
  const QByteArray bytes = Noise(1000, 3);
  std::mutex made;
  std::unique_ptr<TOwner> next;
  const TOwner first({.Bytes = bytes, .BeforeAnswer = [&] {
                        // Another program takes the selection before this answer goes.
                        const std::lock_guard lock(made);
                        next = std::make_unique<TOwner>(TOwner::TScript{.Bytes = Noise(10, 4)});
                      }});
  const auto reader = Reader();
  ASSERT_NE(reader, nullptr);
  QSignalSpy changed(reader.get(), &TSelectionSource::Changed);
  EXPECT_EQ(reader->Read(png_, Long()), bytes);
  EXPECT_EQ(changed.count(), 0);  // not from inside the read
  EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 30'000));
  QCoreApplication::processEvents();
  EXPECT_EQ(changed.count(), 1);
  const std::lock_guard lock(made);
  next.reset();
}

}  // namespace
}  // namespace pixolet
