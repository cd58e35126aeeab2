// The real error box on the offscreen platform, which takes its fonts from
// the system's font configuration as a desktop does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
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

}  // namespace
}  // namespace pixolet
