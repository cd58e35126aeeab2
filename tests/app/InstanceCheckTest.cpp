// The instance check's own end: what a dialog answers later starts, and the
// sockets of programs that are gone or hung, which count as nobody there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/InstanceCheck.h"
#include "support/Files.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;

// A socket address for name, or a failed assertion.
sockaddr_un Address(const QString& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = name.toLocal8Bit();
  EXPECT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(),
              std::min(static_cast<std::size_t>(path.size()), sizeof address.sun_path - 1));
  return address;
}

// Another program's dialog: it answers every start with answer on a thread
// of its own, as a process of its own would, and keeps what it was asked.
class TOtherDialog {
 public:
  TOtherDialog(const QString& name, std::string answer) : name_(name.toStdString()) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(name);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this, answer = std::move(answer)] {
      for (int start; (start = ::accept(listener_, nullptr, nullptr)) >= 0; ::close(start)) {
        std::string line;
        char c = 0;
        while (line.size() < 200 && ::read(start, &c, 1) == 1 && c != '\n') line += c;
        const std::lock_guard lock(mutex_);
        asked_.push_back(line);
        [[maybe_unused]] const ssize_t written = ::write(start, answer.data(), answer.size());
      }
    });
  }
  ~TOtherDialog() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    thread_.join();
    ::close(listener_);
    fs::remove(name_);
  }
  std::vector<std::string> Asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::string name_;
  int listener_ = -1;
  std::mutex mutex_;
  std::vector<std::string> asked_;
  std::thread thread_;
};

// A socket file with nobody listening, as a program that crashed leaves it.
void LeaveStaleSocket(const QString& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_un address = Address(name);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(name.toStdString()));
}

// What the dialog answers a start that says line, read without blocking
// this thread, which answers it too.
QByteArray AnswerTo(const QString& name, const QByteArray& line) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(1000)) return "not connected";
  socket.write(line);
  const auto ended = [&] { return socket.canReadLine() || socket.state() != QLocalSocket::ConnectedState; };
  if (!QTest::qWaitFor(ended, 5000) || !socket.canReadLine()) return "no answer";
  return socket.readLine();
}

TEST(InstanceCheckTest, TakesOverWhatIsGoneAndAnswersForItsDialog) {
  const test::ScopedTempDir runtime("pixolet-runtime");
  std::vector<QByteArray> broughtForward;  // with the tokens given
  TLocalInstanceCheck check(
      QString::fromStdString(runtime.Path().string()),
      [&](QWidget&, const QByteArray& activation) { broughtForward.push_back(activation); });
  LeaveStaleSocket(check.SocketName(0));
  QLocalServer hung;  // listens, but this thread never lets it answer
  ASSERT_TRUE(hung.listen(check.SocketName(1)));

  QWidget window;
  window.setGeometry(120, 130, 300, 200);
  window.show();
  QElapsedTimer joining;
  joining.start();
  const TOtherDialogs others = check.Join("3840x2160-89abcdef01234567", window, {});
  // A frozen dialog is given half a second; Qt's own wait would be 30 s,
  // for every start while that dialog stays frozen.
  EXPECT_LT(joining.elapsed(), 10'000);
  EXPECT_FALSE(others.ShowThisPicture);
  EXPECT_TRUE(others.Frames.empty());

  // The stale name is this dialog's now. It comes forward with the later
  // start's token, unless that holds what no compositor makes.
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 3840x2160-89abcdef01234567\n"), "same\n");
  // (mutter's tokens are 42 characters long.)
  EXPECT_EQ(
      AnswerTo(check.SocketName(0),
               "picture 3840x2160-89abcdef01234567 wayland:f0f7472a-e5f9-4876-90d3-9ab564196167_TIME0\n"),
      "same\n");
  EXPECT_EQ(AnswerTo(check.SocketName(0),
                     "picture 3840x2160-89abcdef01234567 x11:a\x1b"
                     "b\n"),
            "same\n");
  EXPECT_EQ(broughtForward,
            (std::vector<QByteArray>{"", "wayland:f0f7472a-e5f9-4876-90d3-9ab564196167_TIME0", ""}));
  const QRect frame = window.frameGeometry();
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 3840x2160-89abcdef01234568\n"),
            QStringLiteral("other %1 %2 %3 %4\n")
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height())
                .toLatin1());
  EXPECT_EQ(AnswerTo(check.SocketName(0), "hello\n"), "no answer");

  check.Leave();
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 3840x2160-89abcdef01234567\n"), "not connected");
  EXPECT_FALSE(fs::exists(check.SocketName(0).toStdString()));
}

// A slot whose dialog answers is that dialog's: a start on another picture
// takes the next free one, so that a later start on either picture finds it.
TEST(InstanceCheckTest, DialogsThatAnswerKeepTheirSlots) {
  const test::ScopedTempDir runtime("pixolet-runtime");
  TLocalInstanceCheck check(QString::fromStdString(runtime.Path().string()));
  QWidget window;
  {
    TOtherDialog first(check.SocketName(0), "other 10 20 300 200\n");
    const TOtherDialogs others = check.Join("400x300-bbb", window, "x11:4242");
    EXPECT_FALSE(others.ShowThisPicture);
    EXPECT_EQ(others.Frames, std::vector{QRect(10, 20, 300, 200)});
    EXPECT_EQ(first.Asked(), std::vector<std::string>{"picture 400x300-bbb x11:4242"});
    EXPECT_EQ(AnswerTo(check.SocketName(1), "picture 400x300-bbb\n"), "same\n");
    EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 400x300-bbb\n"), "other 10 20 300 200\n");
  }
  check.Leave();
  {
    // One that shows the picture already: this start takes no slot.
    TOtherDialog first(check.SocketName(0), "other 10 20 300 200\n");
    TOtherDialog second(check.SocketName(1), "same\n");
    // A token that is no compositor's is not passed on.
    const TOtherDialogs others = check.Join("400x300-aaa", window, "wayland:a b");
    EXPECT_TRUE(others.ShowThisPicture);
    EXPECT_EQ(second.Asked(), std::vector<std::string>{"picture 400x300-aaa"});
    EXPECT_EQ(AnswerTo(check.SocketName(2), "picture 400x300-aaa\n"), "not connected");
  }
}

// Two sessions may share an X display (XWayland on :0 under two Wayland
// desktops) or have none; their dialogs must not answer for each other.
TEST(InstanceCheckTest, EachDisplayHasSocketsOfItsOwn) {
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY"), x = qgetenv("DISPLAY");
  const auto restore = qScopeGuard([&] {
    qputenv("WAYLAND_DISPLAY", wayland);
    qputenv("DISPLAY", x);
  });
  const TLocalInstanceCheck check(QStringLiteral("/run/user/1000"));
  const struct {
    const char* wayland;
    const char* x;
  } sessions[] = {{"wayland-0", ":0"}, {"wayland-1", ":0"}, {"/run/user/1000/wayland-0", ""},
                  {"", ":0"},          {"", ":1"},          {"", ""}};
  QSet<QString> names;
  for (const auto& session : sessions) {
    qputenv("WAYLAND_DISPLAY", session.wayland);
    qputenv("DISPLAY", session.x);
    const QString name = check.SocketName(0);
    EXPECT_TRUE(name.startsWith(QStringLiteral("/run/user/1000/"))) << name.toStdString();
    EXPECT_EQ(name.count(u'/'), 4) << name.toStdString();
    EXPECT_FALSE(names.contains(name)) << session.wayland << " " << session.x << ": " << name.toStdString();
    names.insert(name);
  }
}

TEST(InstanceCheckTest, WithoutARuntimeFolderEveryStartOpensItsDialog) {
  TLocalInstanceCheck check{QString()};
  QWidget window;
  const TOtherDialogs others = check.Join("400x300-abc", window, {});
  EXPECT_FALSE(others.ShowThisPicture);
  EXPECT_TRUE(check.SocketName(0).isEmpty());
}

}  // namespace
}  // namespace pixolet
