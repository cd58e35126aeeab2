#pragma once

#include <QString>

namespace pixolet {

// Where the save dialog opens: the folder of the last file the program saved,
// else the user's pictures folder, else the home folder; never the folder the
// program happened to start in. The last folder is state, not a setting: one
// line in a file of its own, in the per-user state folder.
class TSaveFolder {
 public:
  // The user's own: $XDG_STATE_HOME (~/.local/state)/Tarnwick/Pixolet/last-save-folder.
  TSaveFolder();
  // A state file of the caller's, for tests.
  explicit TSaveFolder(QString stateFile);

  // The folder to open in. A missing or damaged state file, or a remembered
  // folder that is gone, counts as no folder remembered.
  QString Initial() const;
  // Remembers the folder of a file just saved, replacing the state file as a
  // whole. A state that cannot be written is lost quietly: the file is saved.
  void Remember(const QString& savedFile) const;

  const QString& StateFile() const { return stateFile_; }

 private:
  QString Remembered() const;

  QString stateFile_;
};

}  // namespace pixolet
