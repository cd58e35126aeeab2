// The real error box on the offscreen platform, which takes its fonts from
// the system's font configuration as a desktop does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

#include "dialog/ErrorBox.h"

namespace pixolet {
namespace {

// The glyphs that text gets in font, fallback fonts included. Glyph 0 is the
// empty box a font draws for a character it lacks.
std::vector<quint32> GlyphsFor(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::vector<quint32> glyphs;
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes()) glyphs.push_back(glyph);
  return glyphs;
}

// The JPEG writer's failure text is half Japanese: a desktop with only Latin
// fonts shows empty boxes unless the font the program recommends is there.
TEST(ErrorBoxTest, ShowsTheJpegFailureInRealGlyphs) {
  const QString message = QStringLiteral("JPEG エラー #41");
  QString shown;
  std::vector<quint32> glyphs;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() != message) continue;
      shown = label->text();
      glyphs = GlyphsFor(shown, label->font());
    }
    box->accept();
  });
  TQtErrorBox().Show(nullptr, message);

  ASSERT_EQ(shown, message);
  EXPECT_EQ(glyphs.size(), static_cast<std::size_t>(message.size()));
  for (std::size_t i = 0; i < glyphs.size(); ++i)
    EXPECT_NE(glyphs[i], 0u) << "no glyph for '" << message.mid(static_cast<qsizetype>(i), 1).toStdString()
                             << "'";
}

// A write failure naming a long path: the box wraps it within the screen, and
// shows every character of the message.
TEST(ErrorBoxTest, ALongPathWrapsWithinTheScreen) {
  const QString message = QStringLiteral(
                              "The file \"/home/someone/Pictures/read-only/%1.png\" could not be "
                              "written: Permission denied")
                              .arg(QString(150, u'x'));
  QString shown;
  QRect box, screen;
  int lineHeight = 0, labelHeight = 0;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (!label->text().contains(u'x')) continue;
      shown = label->text();
      lineHeight = label->fontMetrics().height();
      labelHeight = label->height();
    }
    box = dialog->frameGeometry();
    screen = dialog->screen()->availableGeometry();
    dialog->accept();
  });
  TQtErrorBox().Show(nullptr, message);

  EXPECT_EQ(QString(shown).remove(QChar(0x200B)), message);
  EXPECT_TRUE(screen.contains(box)) << box.width() << " wide on a screen " << screen.width() << " wide";
  EXPECT_GT(labelHeight, 2 * lineHeight) << "the path is not wrapped";
  EXPECT_EQ(Breakable(QStringLiteral("Out of memory.")), QStringLiteral("Out of memory."));
}

// Only runs of 20 characters without white space get a break: words of a
// long sentence stay whole, wherever they fall.
TEST(ErrorBoxTest, BreaksOnlyLongRunsWithoutWhiteSpace) {
  const QString sentence = QStringLiteral(
      "The picture on the clipboard could not be read because the program that offered it went away");
  EXPECT_EQ(Breakable(sentence), sentence);
  EXPECT_EQ(Breakable(QStringLiteral("abcdefghijklmnopqrstuvwxyz")),
            QStringLiteral("abcdefghijklmnopqrst") + QChar(0x200B) + QStringLiteral("uvwxyz"));
  EXPECT_EQ(Breakable(QStringLiteral("abcdefghij\tklmnopqrstuvwxyz")),
            QStringLiteral("abcdefghij\tklmnopqrstuvwxyz"));
}

}  // namespace
}  // namespace pixolet
