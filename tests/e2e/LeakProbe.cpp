// A program that starts Qt on the X server and leaks one block from a
// function of ours called from Qt's event loop. Run under LeakSanitizer with
// the tests' suppressions, the report must hold that block and nothing else:
// what Qt leaks is suppressed, what we leak is not, even inside Qt's frames.
#include <QApplication>
#include <QTimer>
#include <cstring>

namespace {

constexpr std::size_t kLeaked = 4099;

[[gnu::noinline]] void LeakFromOurCode() {
  auto* block = new char[kLeaked];
  std::memset(block, 0x5A, kLeaked);
  asm volatile("" : : "r"(block) : "memory");  // kept, but never freed
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTimer::singleShot(0, &app, [] {
    LeakFromOurCode();
    QApplication::quit();
  });
  return QApplication::exec();
}
