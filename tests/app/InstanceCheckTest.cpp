// The instance check's own end: what a dialog answers later starts, and the
// sockets of programs that are gone or hung, which count as nobody there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <filesystem>

#include "app/InstanceCheck.h"
#include "support/Files.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;

// A socket file with nobody listening, as a program that crashed leaves it.
void LeaveStaleSocket(const QString& name) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = name.toLocal8Bit();
  ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path.toStdString()));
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
  TLocalInstanceCheck check(QString::fromStdString(runtime.Path().string()));
  LeaveStaleSocket(check.SocketName(0));
  QLocalServer hung;  // listens, but this thread never lets it answer
  ASSERT_TRUE(hung.listen(check.SocketName(1)));

  QWidget window;
  window.setGeometry(120, 130, 300, 200);
  window.show();
  const TOtherDialogs others = check.Join("400x300-abc", window);
  EXPECT_FALSE(others.ShowThisPicture);
  EXPECT_TRUE(others.Frames.empty());

  // The stale name is this dialog's now.
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 400x300-abc\n"), "same\n");
  const QRect frame = window.frameGeometry();
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 400x300-abd\n"), QStringLiteral("other %1 %2 %3 %4\n")
                                                                        .arg(frame.x())
                                                                        .arg(frame.y())
                                                                        .arg(frame.width())
                                                                        .arg(frame.height())
                                                                        .toLatin1());
  EXPECT_EQ(AnswerTo(check.SocketName(0), "hello\n"), "no answer");

  check.Leave();
  EXPECT_EQ(AnswerTo(check.SocketName(0), "picture 400x300-abc\n"), "not connected");
  EXPECT_FALSE(fs::exists(check.SocketName(0).toStdString()));
}

TEST(InstanceCheckTest, WithoutARuntimeFolderEveryStartOpensItsDialog) {
  TLocalInstanceCheck check{QString()};
  QWidget window;
  const TOtherDialogs others = check.Join("400x300-abc", window);
  EXPECT_FALSE(others.ShowThisPicture);
  EXPECT_TRUE(check.SocketName(0).isEmpty());
}

}  // namespace
}  // namespace pixolet
