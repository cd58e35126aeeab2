// Where the save dialog opens, and how it is asked for: the remembered
// folder, the pictures folder, home; and what the desktop is told after a save.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ExtensionQuestion.h"
#include "app/ReplaceQuestion.h"
#include "app/SaveFolder.h"
#include "app/Services.h"
#include "support/Files.h"

namespace pixolet {
namespace {

namespace fs = std::filesystem;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A home of the test's own, with the desktop's user folders at their defaults.
class SaveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("HOME", home_.Path().c_str());
    qunsetenv("XDG_CONFIG_HOME");
    fs::create_directories(pictures_);
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    if (!oldConfig_.isNull()) qputenv("XDG_CONFIG_HOME", oldConfig_);
  }
  void WriteState(const std::string& bytes) {
    fs::create_directories(state_.parent_path());
    test::WriteFileBytes(state_, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  }

  const QByteArray oldHome_ = qgetenv("HOME");
  const QByteArray oldConfig_ = qgetenv("XDG_CONFIG_HOME");
  test::ScopedTempDir home_{"pixolet-home"};
  const fs::path pictures_ = home_ / "Pictures";
  const fs::path state_ = home_ / ".local/state/Tarnwick/Pixolet/last-save-folder";
  const TSaveFolder folder_{Q(state_)};
};

TEST_F(SaveFolderTest, OpensInTheRememberedFolderElseInPicturesElseAtHome) {
  const fs::path shots = home_ / "shots";
  fs::create_directories(shots);
  // Names end in blanks too: they are the folder's, not white space to trim.
  const fs::path blank = home_ / "shots ", tabbed = home_ / "shots\t";
  fs::create_directories(blank);
  fs::create_directories(tabbed);
  // Started from home, a relative path would name a folder that is there.
  const QString started = QDir::currentPath();
  QDir::setCurrent(Q(home_.Path()));
  const std::string good = shots.string() + "\n";
  const struct {
    const char* what;
    std::string state;  // empty: no state file
    fs::path opens;     // empty: Pictures
  } cases[] = {
      {"no state file", "", {}},
      {"a remembered folder", good, shots},
      {"without its line end", shots.string(), shots},
      {"a name ending in a space", blank.string() + "\n", blank},
      {"a name ending in a tab", tabbed.string() + "\n", tabbed},
      {"a folder that is gone", (home_ / "gone").string() + "\n", {}},
      {"a relative path", "shots\n", {}},
      {"two lines", good + good, {}},
      {"not UTF-8", shots.string() + "\xff\n", {}},
      {"a NUL inside", shots.string() + std::string(1, '\0') + "x\n", {}},
      {"far too long", std::string(70000, '/') + "\n", {}},
      {"empty", "\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(state_);
    if (!c.state.empty()) WriteState(c.state);
    EXPECT_EQ(folder_.Initial(), Q(c.opens.empty() ? pictures_ : c.opens));
  }
  QDir::setCurrent(started);
  fs::remove(state_);
  fs::remove(pictures_);
  EXPECT_EQ(folder_.Initial(), Q(home_.Path()));
}

// The user's own state file: under $XDG_STATE_HOME where that is an
// absolute path, else under ~/.local/state, as the XDG rules say.
TEST_F(SaveFolderTest, TheStateFileIsTheUsersOwn) {
  const QByteArray old = qgetenv("XDG_STATE_HOME");
  const std::pair<const char*, fs::path> cases[] = {
      {nullptr, state_},
      {"", state_},
      {"relative/state", state_},
      {"/elsewhere/state", "/elsewhere/state/Tarnwick/Pixolet/last-save-folder"},
  };
  for (const auto& [value, file] : cases) {
    SCOPED_TRACE(value != nullptr ? value : "unset");
    if (value != nullptr)
      qputenv("XDG_STATE_HOME", value);
    else
      qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(TSaveFolder().StateFile(), Q(file));
  }
  if (old.isNull())
    qunsetenv("XDG_STATE_HOME");
  else
    qputenv("XDG_STATE_HOME", old);
}

TEST_F(SaveFolderTest, RemembersTheFolderOfTheSavedFileAsOneLine) {
  qunsetenv("XDG_STATE_HOME");
  EXPECT_EQ(TSaveFolder().StateFile(), Q(state_)) << "the user's own, under $HOME/.local/state";
  const fs::path saved = home_ / "a b" / "shot.png";
  fs::create_directories(saved.parent_path());
  folder_.Remember(Q(home_ / "first.png"));
  folder_.Remember(Q(saved));
  const auto bytes = test::ReadFileBytes(state_);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), saved.parent_path().string() + "\n");
  EXPECT_EQ(folder_.Initial(), Q(saved.parent_path()));
  // Nothing left beside it from the replacement.
  EXPECT_EQ(std::distance(fs::directory_iterator(state_.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SaveFolderTest, TheDialogIsAskedForAsDesigned) {
  QFileDialog dialog;
  SetUpSaveDialog(dialog, {"PNG Compression File(*.png)", "png"}, Q(pictures_));
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_FALSE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog.isSizeGripEnabled());
  EXPECT_EQ(dialog.directory().absolutePath(), Q(pictures_));
  EXPECT_EQ(dialog.nameFilters(), QStringList{"PNG Compression File(*.png)"});
  EXPECT_EQ(dialog.defaultSuffix(), "png");
  EXPECT_EQ(dialog.windowTitle(), "Save As");
  const auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->text().isEmpty());
  QFileDialog again;  // after a failed write or a No to replacing
  SetUpSaveDialog(again, {"PNG Compression File(*.png)", "png"}, Q(pictures_), QStringLiteral("keepme"));
  const auto* typed = again.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->text(), "keepme");
  // Qt's own dialog shows every column of a screenshot's row whole.
  const fs::path shot = pictures_ / "Screenshot from 2026-12-16 20-00-04.png";
  test::WriteFileBytes(shot, std::vector<uint8_t>(858'112, 0x89));
  dialog.show();
  const auto* view = dialog.findChild<QTreeView*>();
  ASSERT_NE(view, nullptr);
  const QAbstractItemModel* model = view->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) == 1; }));
  const QFontMetrics metrics(view->font());
  const auto room = [&](int column) {
    return view->header()->sectionSize(column) - (column == 0 ? view->iconSize().width() : 0);
  };
  const auto text = [&](int column) { return model->index(0, column, view->rootIndex()).data().toString(); };
  const auto fits = [&] {
    for (int column = 0; column < model->columnCount(view->rootIndex()); ++column)
      if (room(column) <= metrics.horizontalAdvance(text(column))) return false;
    return true;
  };
  // The size and the date come from the model's own thread; the columns fit
  // them once they are in, however long that takes.
  EXPECT_TRUE(QTest::qWaitFor(fits));
  for (int column = 0; column < model->columnCount(view->rootIndex()); ++column)
    EXPECT_GT(room(column), metrics.horizontalAdvance(text(column))) << text(column).toStdString();
  EXPECT_LE(view->header()->length(), view->viewport()->width());
}

TEST(SavedNoticeTest, NamesTheFileItsSizeAndItsFolder) {
  const TSavedNotice notice = SavedNotice(QStringLiteral("/home/me/Pictures/shot.jpg"), 858'112);
  EXPECT_EQ(notice.Summary, QStringLiteral("Saved shot.jpg, 838 KB"));
  EXPECT_EQ(notice.Body, QStringLiteral("/home/me/Pictures"));
  // As sent: the folder escaped for servers that read markup, the server's own expiry.
  const QVariantList sent = SavedNotification(QStringLiteral("/home/me/R&D <old>/shot.jpg"), 858'112);
  ASSERT_EQ(sent.size(), 8);
  EXPECT_EQ(sent[3].toString(), QStringLiteral("Saved shot.jpg, 838 KB"));
  EXPECT_EQ(sent[4].toString(), QStringLiteral("/home/me/R&amp;D &lt;old&gt;"));
  EXPECT_EQ(sent[7].toInt(), -1);
}

// As Qt's dialog completes a name: only a name without any dot gets the
// extension, once the spaces and dots it ends in are gone.
TEST(CompletedNameTest, AddsTheExtensionOnlyToANameWithoutADot) {
  const fs::path folder = fs::temp_directory_path();
  const QString dir = QString::fromStdString(folder.string());
  const std::pair<QString, QString> cases[] = {
      {"/home/me/keepme", "/home/me/keepme.jpg"},
      {"/home/me/keepme.jpg", "/home/me/keepme.jpg"},
      {"/home/me/keepme.png", "/home/me/keepme.png"},
      {"/home/me/v1.2/shot", "/home/me/v1.2/shot.jpg"},
      {"/home/me/.hidden", "/home/me/.hidden"},
      {"/home/me/shot.", "/home/me/shot.jpg"},
      {"/home/me/keepme ", "/home/me/keepme.jpg"},
      {"/home/me/keepme. .", "/home/me/keepme.jpg"},
      {"/home/me/keepme.jpg ", "/home/me/keepme.jpg"},
      {"/home/me/...", "/home/me/..."},  // nothing but dots: as typed
      {dir, dir},                        // a folder is never a file name
  };
  for (const auto& [confirmed, completed] : cases)
    EXPECT_EQ(CompletedName(confirmed, QStringLiteral("jpg")), completed) << confirmed.toStdString();
  EXPECT_EQ(CompletedName(QStringLiteral("/home/me/keepme"), QString()), "/home/me/keepme");
}

// A name in another format's extension is offered the tab's instead.
TEST(NameWithExtensionTest, OffersTheTabsExtensionForAnotherFormats) {
  const struct {
    const char* name;
    const char* suffix;
    std::optional<QString> offered;
  } cases[] = {
      {"/home/me/keepme.png", "jpg", "/home/me/keepme.jpg"},
      {"/home/me/keepme.PNG", "gif", "/home/me/keepme.gif"},
      {"/home/me/keepme.jpeg", "png", "/home/me/keepme.png"},
      {"/home/me/keepme.jpg.gif", "bmp", "/home/me/keepme.jpg.bmp"},
      {"/home/me/keepme.jpeg", "jpg", std::nullopt},  // the same format
      {"/home/me/keepme.JPG", "jpg", std::nullopt},
      {"/home/me/keepme.txt", "jpg", std::nullopt},  // not one the program writes
      {"/home/me/keepme", "jpg", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameWithExtension(c.name, c.suffix), c.offered) << c.name << " " << c.suffix;
}

}  // namespace

}  // namespace pixolet
