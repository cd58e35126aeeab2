#include "app/InstanceCheck.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHashFunctions>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <optional>

namespace pixolet {
namespace {

// "picture" and a fingerprint (about 30 characters), and a token.
constexpr qint64 kLongestLine = 400;

// A token as compositors make them (letters, digits and a few marks), or
// nothing: the socket is the user's, but its bytes go on to the compositor.
QByteArray PlainToken(const QByteArray& token) {
  const bool plain = std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
  return plain ? token : QByteArray();
}

// The display this session shows on, as a file name: Wayland's socket where
// there is one, else X's display.
QString DisplayName() {
  QString name = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (name.isEmpty()) name = qEnvironmentVariable("DISPLAY");
  // The result must stay a single file name: X's ":0" becomes "_0", and the slashes of a Wayland
  // socket given as a path go too.
  for (QChar& c : name)
    if (!c.isLetterOrNumber() && c != u'.' && c != u'-') c = u'_';
  return name;
}

QByteArray FrameLine(const QRect& frame) {
  return QStringLiteral("other %1 %2 %3 %4\n")
      .arg(frame.x())
      .arg(frame.y())
      .arg(frame.width())
      .arg(frame.height())
      .toLatin1();
}

// "other X Y W H" back into a frame; none for anything else.
std::optional<QRect> ParseFrame(const QByteArray& line) {
  const QList<QByteArray> words = line.trimmed().split(' ');
  if (words.size() != 5 || words[0] != "other") return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = words[i + 1].toInt(&ok);
    if (!ok) return std::nullopt;
  }
  return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

QByteArray PictureFingerprint(const TBitmap& picture) {
  const std::span<const uint8_t> bits = picture.Bits();
  // Seeded with 0, Qt's hash is the same in every process.
  return QByteArray::number(picture.Width()) + 'x' + QByteArray::number(picture.Height()) + '-' +
         QByteArray::number(static_cast<qulonglong>(qHashBits(bits.data(), bits.size(), 0)), 16);
}

TLocalInstanceCheck::TLocalInstanceCheck(QString runtimeFolder, TBringForward bringForward)
    : folder_(std::move(runtimeFolder)), bringForward_(std::move(bringForward)) {
  // The runtime folder is the user's alone; the sockets are too.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { Answer(*socket); });
      // A caller that says nothing in time is not waited for.
      QTimer::singleShot(4 * kAnswerMilliseconds, socket, [socket] { socket->abort(); });
    }
  });
}

TLocalInstanceCheck::~TLocalInstanceCheck() { Leave(); }

QString TLocalInstanceCheck::DefaultFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString TLocalInstanceCheck::SocketName(int n) const {
  if (folder_.isEmpty()) return {};
  return QDir(folder_).filePath(QStringLiteral("Tarnwick-Pixolet-%1-%2").arg(DisplayName()).arg(n));
}

TOtherDialogs TLocalInstanceCheck::Join(const QByteArray& picture, QWidget& window,
                                        const QByteArray& activation) {
  Leave();
  QByteArray question = "picture " + picture;
  if (const QByteArray token = PlainToken(activation); !token.isEmpty()) question += ' ' + token;
  question += '\n';
  TOtherDialogs others;
  int free = -1;
  for (int n = 0; n < kDialogs && !folder_.isEmpty(); ++n) {
    QLocalSocket socket;
    socket.connectToServer(SocketName(n));
    const QDeadlineTimer deadline(kAnswerMilliseconds);
    QByteArray answer;
    if (socket.waitForConnected(kAnswerMilliseconds) && socket.write(question) > 0) {
      while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState &&
             socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      }
      if (socket.canReadLine()) answer = socket.readLine(kLongestLine);
    }
    if (answer == "same\n") {
      others.ShowThisPicture = true;
      return others;
    }
    if (const std::optional<QRect> frame = ParseFrame(answer))
      others.Frames.push_back(*frame);
    else if (free < 0)
      free = n;  // nobody there, or nobody who answers in time
  }
  if (free < 0) return others;
  const QString name = SocketName(free);
  if (!server_.listen(name)) {
    QLocalServer::removeServer(name);  // left by a program that is gone
    server_.listen(name);
  }
  picture_ = picture;
  window_ = &window;
  return others;
}

void TLocalInstanceCheck::Leave() {
  server_.close();
  // Answer drops connections accepted earlier once this is null.
  window_ = nullptr;
}

void TLocalInstanceCheck::Answer(QLocalSocket& socket) {
  if (!socket.canReadLine()) {
    if (socket.bytesAvailable() > kLongestLine) socket.abort();
    return;
  }
  const QByteArray line = socket.readLine(kLongestLine).trimmed();
  if (window_ == nullptr || !line.startsWith("picture ")) {
    socket.abort();
    return;
  }
  // "picture FINGERPRINT", and the start's activation token where it has one.
  const QList<QByteArray> words = line.sliced(8).split(' ');
  if (words[0] == picture_) {
    bringForward_(*window_, words.size() == 2 ? PlainToken(words[1]) : QByteArray());
    socket.write("same\n");
  } else {
    socket.write(FrameLine(window_->frameGeometry()));
  }
  socket.disconnectFromServer();
}

}  // namespace pixolet
