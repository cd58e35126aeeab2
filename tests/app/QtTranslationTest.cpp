// Qt's own words in the desktop's language, from Qt's catalogues (the
// install script's translations): German under a German locale, English
// under C, as the chooser and the replace question show them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <string>

#include "app/QtTranslation.h"
#include "app/ReplaceQuestion.h"
#include "app/Services.h"
#include "app/SettingsStore.h"
#include "dialog/MainDialog.h"
#include "support/Files.h"
#include "support/ShellFakes.h"

namespace pixolet {
namespace {

// A missing label yields "(no label)", so a changed object name fails the comparison that follows
// instead of dereferencing null.
std::string LabelText(const QWidget& parent, const char* name) {
  const auto* label = parent.findChild<QLabel*>(QLatin1String(name));
  return label != nullptr ? label->text().toStdString() : "(no label)";
}

// Joins the texts in the order findChildren returns them, each ended by a bar, so two buttons give
// "&Yes|&No|" and one too many or too few shows as well as a wrong word. The ampersands marking
// the shortcuts stay in.
std::string ButtonTexts(const QWidget& parent) {
  std::string texts;
  // isVisibleTo asks whether the button would show if its parent did, so this works for the
  // chooser, which is never shown here.
  for (const QAbstractButton* button : parent.findChildren<QAbstractButton*>())
    if (qobject_cast<const QPushButton*>(button) != nullptr && button->isVisibleTo(&parent))
      texts += button->text().toStdString() + "|";
  return texts;
}

TEST(QtTranslationTest, TheChooserAndTheReplaceQuestionSpeakTheLocalesLanguage) {
  // One title serves both windows: the chooser and the question are each compared with it.
  const struct {
    QLocale locale;
    bool loaded;
    const char *title, *lookIn, *fileName, *buttons, *questionButtons;
  } cases[] = {
      {QLocale(QLocale::German, QLocale::Germany), true, "Speichern unter",
       "Suchen in:", "Datei&name:", "S&peichern|Abbrechen|", "&Ja|&Nein|"},
      {QLocale::c(), false, "Save As", "Look in:", "File &name:", "&Save|Cancel|", "&Yes|&No|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    // Lives for one pass of the loop, so both windows are built and read while this locale's
    // translation is in place.
    const TQtTranslation translation(c.locale);
    EXPECT_EQ(translation.Loaded(), c.loaded);

    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    SetUpSaveDialog(chooser, {QStringLiteral("Jpeg Compression File(*.jpg)"), QStringLiteral("jpg")},
                    QDir::tempPath());
    chooser.setOption(QFileDialog::DontUseNativeDialog);  // Qt's own, whose widgets this reads
    EXPECT_EQ(chooser.windowTitle().toStdString(), c.title);
    EXPECT_EQ(LabelText(chooser, "lookInLabel"), c.lookIn);
    EXPECT_EQ(LabelText(chooser, "fileNameLabel"), c.fileName);
    const auto* box = chooser.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ButtonTexts(*box), c.buttons);

    std::string title, text, buttons;
    // MayReplace blocks until the question is answered, so the reading is queued first and runs
    // inside the question's own event loop. The strings captured by reference are filled by the
    // time the call returns.
    QTimer::singleShot(0, [&] {
      auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(question, nullptr);
      title = question->windowTitle().toStdString();
      text = question->text().toStdString();
      buttons = ButtonTexts(*question);
      // Found by its role, not its text, so the same click answers in either language; it makes
      // MayReplace return false.
      question->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(TQtReplaceQuestion().MayReplace(QStringLiteral("/tmp/keepme.jpg")));
    EXPECT_EQ(title, c.title);
    EXPECT_NE(text.find("keepme.jpg"), std::string::npos) << text;
    // The English phrase must be present exactly when no catalogue was loaded: found under C,
    // absent under German.
    EXPECT_EQ(text.find("already exists") != std::string::npos, !c.loaded) << text;
    EXPECT_EQ(buttons, c.questionButtons);
  }
}

// Qt's windows turn right to left with a language written so; the dialog,
// whose words stay English, keeps its design.
TEST(QtTranslationTest, ARightToLeftLanguageLeavesTheDialogAsDesigned) {
  const test::ScopedTempDir dir("pixolet-rtl");
  TSettingsStore store(QString::fromStdString((dir.Path() / "Pixolet.settings").string()));
  test::TRecordingErrorBox errors;
  // The block ends the translation's life before the last check; the dialog, declared after it,
  // goes first.
  test::TFakeUrlOpener urlOpener;
  {
    const TQtTranslation translation(QLocale(QLocale::Hebrew, QLocale::Israel));
    ASSERT_TRUE(translation.Loaded());
    // Runs events the new translation may have queued before the direction is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    const TForm4 dialog(store, errors, urlOpener);
    EXPECT_EQ(dialog.layoutDirection(), Qt::LeftToRight);
    // Widgets normally inherit their direction, but one can set its own, so each descendant is
    // checked too.
    for (const QWidget* part : dialog.findChildren<QWidget*>())
      EXPECT_EQ(part->layoutDirection(), Qt::LeftToRight) << part->metaObject()->className();
  }
  // With the translation gone, the application must be back to left to right, or later tests would
  // inherit the mirrored layout.
  QCoreApplication::processEvents();
  EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

}  // namespace
}  // namespace pixolet
