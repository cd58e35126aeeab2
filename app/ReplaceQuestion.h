#pragma once

#include <QString>

namespace pixolet {

// The question before a file the user named is replaced, asked where the
// program itself completed the name: a chooser that confirmed "shot" never
// looked at "shot.jpg".
class TReplaceQuestion {
 public:
  virtual ~TReplaceQuestion() = default;
  // Whether the existing file may be replaced; No is the default answer.
  virtual bool MayReplace(const QString& fileName) = 0;
};

// Qt's own overwrite question in Qt's words, as its file dialog asks it.
class TQtReplaceQuestion final : public TReplaceQuestion {
 public:
  bool MayReplace(const QString& fileName) override;
};

// name without the spaces and dots it ends in, which nobody means (the
// desktops' choosers drop them too); a name of nothing else stays as it is.
QString TrimmedName(const QString& name);

// The name the chooser confirmed without the spaces and dots it ends in,
// with the file type's extension added the way Qt's dialog adds it: only
// where the name has no dot at all.
QString CompletedName(const QString& confirmed, const QString& suffix);

}  // namespace pixolet
