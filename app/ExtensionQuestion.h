#pragma once

#include <QString>
#include <optional>

namespace pixolet {

// The question when a name ends in the extension of another format than
// the one being saved ("shot.png" on the JPEG tab), which would put one
// format's bytes under another's name without a word.
class TExtensionQuestion {
 public:
  virtual ~TExtensionQuestion() = default;
  // The name to write: suggested (the default answer) or typed, as asked.
  virtual QString ChosenName(const QString& typed, const QString& suggested) = 0;
};

// Asked in a message box titled as the save dialog.
class TQtExtensionQuestion final : public TExtensionQuestion {
 public:
  QString ChosenName(const QString& typed, const QString& suggested) override;
};

// fileName with the extension suffix in place of the other format's
// extension it ends in (case aside: "shot.PNG" too); none when it ends in
// none of the program's formats, or in one of suffix's format ("jpeg" for "jpg").
std::optional<QString> NameWithExtension(const QString& fileName, const QString& suffix);

}  // namespace pixolet
