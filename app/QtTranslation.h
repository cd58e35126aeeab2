#pragma once

#include <QLocale>
#include <QTranslator>

namespace pixolet {

// Qt's own words (the file chooser, the message boxes and their standard
// buttons) in the desktop's language, from Qt's catalogues, for as long as
// this lives. The program's own texts stay as they are.
class TQtTranslation {
 public:
  explicit TQtTranslation(const QLocale& locale = QLocale::system());
  ~TQtTranslation();
  TQtTranslation(const TQtTranslation&) = delete;
  TQtTranslation& operator=(const TQtTranslation&) = delete;

  // Whether Qt has a catalogue for the locale (none is needed for English).
  bool Loaded() const { return installed_; }

 private:
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace pixolet
