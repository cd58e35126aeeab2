// The number field on the offscreen platform, driven by real key and mouse
// events: what commits, what is refused, how it steps and how it lays out.
#include "component/FLEdit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <optional>

#include "core/Error.h"

namespace pixolet {
namespace {

// Counts refusals instead of sounding them, so a test can check that input was refused as well as
// left out. It also makes cursorRect, which QLineEdit keeps protected, public for the layout test.
class TCountingFLEdit final : public TFLEdit {
 public:
  using TFLEdit::cursorRect;
  using TFLEdit::TFLEdit;
  int Beeps = 0;

 protected:
  void Beep() override { ++Beeps; }
};

// The item of the edit's menu with this label; a failed test when there is none.
QAction* MenuAction(const QMenu& menu, const char* label) {
  // A menu label may carry its shortcut after a tab, so only the part before the tab is compared.
  // The ampersand of the mnemonic stays in, hence labels such as "Cu&t".
  for (QAction* action : menu.actions()) {
    if (action->text().section('\t', 0, 0) == label) return action;
  }
  ADD_FAILURE() << "no menu item " << label;
  // ADD_FAILURE does not stop the test, and callers trigger the result at once, so they get an
  // inert action rather than null.
  static QAction none;
  return &none;
}

// An active window with the field and a second edit to move the focus to. Each test starts with
// the focus in that second edit, so the first setFocus on the field is a real arrival.
class FLEditTest : public ::testing::Test {
 protected:
  FLEditTest() {
    window_.resize(300, 100);
    field_->setGeometry(10, 10, 77, 22);
    elsewhere_->setGeometry(10, 50, 77, 22);
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    elsewhere_->setFocus(Qt::OtherFocusReason);
  }

  TUpDown* Arrows() const { return field_->findChild<TUpDown*>(); }
  void Click(TUDBtnType button) { QTest::mouseClick(Arrows()->Arrow(button), Qt::LeftButton); }
  // Replaces the whole text by typing, as a person would.
  void Type(const char* keys) {
    // Backspace on the full selection empties the field in one change, and each accepted key then
    // makes one more. Empty keys leave the field empty.
    field_->setFocus(Qt::TabFocusReason);
    field_->selectAll();
    QTest::keyClick(field_, Qt::Key_Backspace);
    QTest::keyClicks(field_, QString::fromLatin1(keys));
  }
  // Moves the focus within the same window, which commits the text; a switch to another window
  // does not.
  void Leave() { elsewhere_->setFocus(Qt::TabFocusReason); }

  // The order of these members matters: the edits need window_ as their parent and the spies need
  // field_. In reverse order the spies go first, then window_ deletes both edits.
  QWidget window_;
  TCountingFLEdit* field_ = new TCountingFLEdit(&window_);
  QLineEdit* elsewhere_ = new QLineEdit(&window_);
  QSignalSpy changes_{field_, &TFLEdit::OnChange};
  QSignalSpy valueChanges_{field_, &TFLEdit::OnValueChanged};
  QSignalSpy steps_{field_, &TFLEdit::onBtnClick};
  QSignalSpy errors_{field_, &TFLEdit::OnError};
};

TEST_F(FLEditTest, StartsAtZeroWithTwoDecimals) {
  EXPECT_EQ(field_->text(), "0.00");
  EXPECT_EQ(field_->Value(), "0");
  EXPECT_EQ(field_->MaxValue(), "100");
  EXPECT_EQ(field_->Increment(), "0.1");
}

// A typed number committed by Enter or by leaving the field.
struct CommitCase {
  const char* name;
  int ketaDec;
  const char* minimum;
  const char* maximum;
  const char* start;
  std::optional<const char*> typed;  // none: the text is left as it was
  bool enter;                        // else the focus moves on
  const char* text;                  // shown afterwards
  const char* value;                 // read afterwards
  int valueChanges;
  const char* error;  // "" for none
};

// GoogleTest finds this by argument lookup and prints the case's name; otherwise it would dump the
// struct's bytes.
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

// Text and value are separate expectations because rounding touches only what is shown: 5.6 with
// no decimals shows 6 and still reads 5.6. Where the limits cross, as with 5 and 3, a typed 1 ends
// at the minimum, 5.
const CommitCase kCommits[] = {
    {"ClampedToTheMaximum", 2, "0", "100", "0", "123", true, "100.00", "100", 1, ""},
    {"MinimumAboveMaximumWins", 2, "5", "3", "0", "1", true, "5.00", "5", 1, ""},
    {"ShownRoundedReadExact", 0, "0", "100", "0", "5.6", true, "6", "5.6", 1, ""},
    {"NegativeAboveTheMinimum", 2, "-10", "100", "0", "-0.5", true, "-0.50", "-0.5", 1, ""},
    {"EnterWithoutChangeStillReports", 2, "0", "100", "7", std::nullopt, true, "7.00", "7", 1, ""},
    {"LeavingWithoutChangeIsQuiet", 2, "0", "100", "7", std::nullopt, false, "7.00", "7", 0, ""},
    {"LeavingWithAnotherNumberReports", 2, "0", "100", "7", "8", false, "8.00", "8", 1, ""},
    {"LeavingWithTheSameNumberIsQuiet", 2, "0", "100", "7", "7.0", false, "7.00", "7", 0, ""},
    {"EmptyOnEnterIsZero", 2, "0", "100", "7", "", true, "0.00", "0", 1, ""},
    {"EmptyOnLeavingIsAnError", 2, "0", "100", "7", "", false, "", "7", 0, "'' is not a valid number"},
    {"MalformedOnEnterIsAnError", 2, "0", "100", "7", "--1..2", true, "--1..2", "7", 0,
     "'--1..2' is not a valid number"},
};

class FLEditCommitTest : public FLEditTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(FLEditCommitTest, CommitsTheTypedNumber) {
  const CommitCase& c = GetParam();
  // A new limit does not reach the shown text by itself, so decimals and limits are in place
  // before the start value.
  field_->SetKetaDec(c.ketaDec);
  field_->SetMaxValue(c.maximum);
  field_->SetMinValue(c.minimum);
  field_->SetValue(c.start);
  if (c.typed) {
    Type(*c.typed);
  } else {
    field_->setFocus(Qt::TabFocusReason);
  }
  // Drops whatever the setup reported, so the count below belongs to the commit alone. errors_ is
  // not cleared: an error during the setup fails the case too.
  valueChanges_.clear();
  if (c.enter) {
    QTest::keyClick(field_, Qt::Key_Return);
  } else {
    Leave();
  }
  EXPECT_EQ(field_->text(), c.text);
  EXPECT_EQ(field_->Value(), c.value);
  // An assertion, not an expectation, because the next check indexes the first report.
  ASSERT_EQ(valueChanges_.size(), c.valueChanges);
  if (c.valueChanges) {
    EXPECT_EQ(valueChanges_[0][0].value<QObject*>(), field_);
  }
  if (*c.error) {
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_EQ(errors_[0][0].toString(), c.error);
  } else {
    EXPECT_EQ(errors_.size(), 0) << errors_.value(0).value(0).toString().toStdString();
  }
  EXPECT_EQ(field_->Beeps, 0);  // digits, ".", "-", Backspace and Enter all pass
}

INSTANTIATE_TEST_SUITE_P(Cases, FLEditCommitTest, ::testing::ValuesIn(kCommits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FLEditTest, ChangesOnlyWhenTheTextDoes) {
  field_->SetValue("0");  // shows 0.00 again
  EXPECT_EQ(changes_.size(), 0);
  field_->SetValue("1");
  EXPECT_EQ(changes_.size(), 1);
  Type("12");  // emptied, then two digits
  // One change from SetValue, one from the Backspace and one for each digit: 1 + 1 + 2.
  EXPECT_EQ(changes_.size(), 4);
  EXPECT_EQ(field_->Value(), "1");  // typing commits nothing
}

TEST_F(FLEditTest, StepAddsTheIncrementAsAFloatWhateverTheLocale) {
  // The locale a conversion through QLocale would follow.
  QLocale::setDefault(QLocale(QLocale::German));
  Click(TUDBtnType::btNext);
  // The default locale is shared by the whole process, so it is put back before the checks and
  // later tests do not inherit the German decimal comma.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(field_->text(), "0.10");
  // The float nearest to 0.1, written with 15 significant digits. The shown text hides the
  // difference by rounding to two decimals.
  EXPECT_EQ(field_->Value(), "0.100000001490116");
  EXPECT_TRUE(field_->hasFocus());
  EXPECT_EQ(field_->selectedText(), "0.10");
  ASSERT_EQ(steps_.size(), 1);
  EXPECT_EQ(steps_[0][0].value<QObject*>(), Arrows());
  EXPECT_EQ(steps_[0][1].value<TUDBtnType>(), TUDBtnType::btNext);

  Click(TUDBtnType::btPrev);
  EXPECT_EQ(field_->text(), "0.00");
  EXPECT_EQ(steps_[1][1].value<TUDBtnType>(), TUDBtnType::btPrev);
}

TEST_F(FLEditTest, StepStartsFromTheTypedNumber) {
  Type("7");
  Click(TUDBtnType::btNext);
  EXPECT_EQ(field_->text(), "7.10");
  // A step changes the text but does not raise OnValueChanged, even though it started from a typed
  // number that was never committed.
  EXPECT_EQ(valueChanges_.size(), 0);

  Type("1.2.3");
  Click(TUDBtnType::btNext);
  EXPECT_EQ(field_->text(), "1.2.3");
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(errors_[0][0].toString(), "'1.2.3' is not a valid number");
  // Still the one step from 7 to 7.10: a step from malformed text reports the error, leaves the
  // text and raises no onBtnClick.
  EXPECT_EQ(steps_.size(), 1);
}

TEST_F(FLEditTest, ReadOnlyArrowsOnlyTakeTheFocus) {
  field_->setReadOnly(true);
  Click(TUDBtnType::btNext);
  EXPECT_TRUE(field_->hasFocus());
  EXPECT_EQ(field_->text(), "0.00");
  EXPECT_EQ(steps_.size(), 0);
  QTest::keyClicks(field_, "5a");  // every key discarded, silently
  EXPECT_EQ(field_->text(), "0.00");
  EXPECT_EQ(field_->Beeps, 0);
}

TEST_F(FLEditTest, UpAndDownKeysStepOnlyWhenArrowKeysAreOn) {
  field_->setFocus(Qt::TabFocusReason);
  QTest::keyClick(field_, Qt::Key_Up);
  EXPECT_EQ(field_->text(), "0.00");
  field_->SetArrowKeys(true);
  QTest::keyClick(field_, Qt::Key_Up);
  QTest::keyClick(field_, Qt::Key_Up);
  QTest::keyClick(field_, Qt::Key_Down);
  // Two steps up and one down: 0.1 + 0.1 - 0.1. The first Up, sent while arrow keys were off,
  // counts for nothing.
  EXPECT_EQ(field_->text(), "0.10");
  ASSERT_EQ(steps_.size(), 3);
  // A step by key names the field as its sender, where a click names the TUpDown.
  EXPECT_EQ(steps_[0][0].value<QObject*>(), field_);
  EXPECT_EQ(steps_[2][1].value<TUDBtnType>(), TUDBtnType::btPrev);
}

TEST_F(FLEditTest, ArrowsStopAtTheEndOfTheirCounter) {
  field_->SetIncrement("1");
  field_->SetValue("50");
  // The arrows keep a position apart from the number. One below its end, the first click takes 50
  // to 51, the second is refused without a signal, and the click back gives 50: two steps from
  // three clicks.
  Arrows()->SetPosition(TUpDown::kMax - 1);
  Click(TUDBtnType::btNext);
  Click(TUDBtnType::btNext);  // would pass 32767
  EXPECT_EQ(field_->text(), "51.00");
  Click(TUDBtnType::btPrev);
  EXPECT_EQ(field_->text(), "50.00");
  EXPECT_EQ(steps_.size(), 2);
}

TEST_F(FLEditTest, HeldArrowLetsGoWhenABoxOpensAboveTheWindow) {
  QToolButton* next = Arrows()->Arrow(TUDBtnType::btNext);
  QTest::mousePress(next, Qt::LeftButton);
  QDialog box;
  box.setModal(true);
  // show() returns at once, unlike exec(), so the test can go on while the modal box is up.
  box.show();
  // Long enough for the first automatic repeat and several more, so an arrow still held down would
  // have stepped by now.
  QTest::qWait(next->autoRepeatDelay() + 3 * next->autoRepeatInterval());
  box.close();
  QTest::mouseRelease(next, Qt::LeftButton);
  EXPECT_FALSE(next->isDown());
  EXPECT_EQ(steps_.size(), 0);
  EXPECT_EQ(field_->text(), "0.00");
}

TEST_F(FLEditTest, RefusedCharactersBeepAndInsertNothing) {
  field_->setFocus(Qt::TabFocusReason);
  // Drops the selection made on focus and puts the cursor last. Otherwise the composed 5 at the
  // end would replace the text instead of making 0.005.
  field_->end(false);
  QTest::keyClicks(field_, "a ,");
  QTest::keyClick(field_, Qt::Key_A, Qt::ControlModifier);
  // The letter, the space, the comma and Ctrl+A: one beep each.
  EXPECT_EQ(field_->Beeps, 4);
  QTest::keyClick(field_, Qt::Key_Escape);  // swallowed without a sound
  EXPECT_EQ(field_->Beeps, 4);
  QTest::keyClick(field_, Qt::Key_Backspace, Qt::ControlModifier);  // a delete character, not a backspace
  EXPECT_EQ(field_->Beeps, 5);
  QTest::keyClick(field_, Qt::Key_1, Qt::AltModifier);  // the window's, typing nothing
  EXPECT_EQ(field_->Beeps, 5);
  EXPECT_EQ(field_->text(), "0.00");
  // Text that an input method composes passes the same filter.
  QInputMethodEvent composed;
  composed.setCommitString("5x");
  QApplication::sendEvent(field_, &composed);
  // The composed text is refused as a whole with a single beep; its valid 5 is not kept.
  EXPECT_EQ(field_->Beeps, 6);
  EXPECT_EQ(field_->text(), "0.00");
  EXPECT_EQ(changes_.size(), 0);
  composed.setCommitString("5");
  QApplication::sendEvent(field_, &composed);
  EXPECT_EQ(field_->text(), "0.005");
}

TEST_F(FLEditTest, DisabledEditorRefusesTypingCutAndPasteButSteps) {
  QApplication::clipboard()->setText("42");
  field_->SetEditorEnabled(false);
  field_->setFocus(Qt::TabFocusReason);
  // With everything selected, any key, cut or paste that got through would visibly change the
  // text.
  field_->selectAll();
  QTest::keyClick(field_, Qt::Key_5);
  QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(field_, Qt::Key_X, Qt::ControlModifier);
  // One each for the digit, Ctrl+V and Ctrl+X.
  EXPECT_EQ(field_->Beeps, 3);
  QTest::keyClick(field_, Qt::Key_Insert, Qt::ShiftModifier);
  QTest::keyClick(field_, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(field_->text(), "0.00");
  field_->selectAll();
  MenuAction(*field_->CreateContextMenu(), "Cu&t")->trigger();
  EXPECT_EQ(field_->text(), "0.00");
  MenuAction(*field_->CreateContextMenu(), "&Paste")->trigger();
  EXPECT_EQ(field_->text(), "0.00");
  Click(TUDBtnType::btNext);
  EXPECT_EQ(field_->text(), "0.10");

  // Enabled, pasted text is not filtered: it is checked when committed.
  field_->SetEditorEnabled(true);
  QApplication::clipboard()->setText("4x");
  field_->selectAll();
  QTest::keyClick(field_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(field_->text(), "4x");
  field_->clear();
  MenuAction(*field_->CreateContextMenu(), "&Paste")->trigger();
  EXPECT_EQ(field_->text(), "4x");
}

TEST_F(FLEditTest, SettersRefuseTextThatIsNotANumber) {
  field_->SetMaxValue("abc");  // silently
  EXPECT_EQ(field_->MaxValue(), "100");
  // These three throw on bad text, unlike SetMaxValue above, and must leave their properties as
  // they were.
  const std::pair<const char*, std::function<void(TFLEdit&, const QString&)>> setters[] = {
      {"abc", &TFLEdit::SetMinValue}, {"x", &TFLEdit::SetIncrement}, {"1.2.3", &TFLEdit::SetValue}};
  for (const auto& [text, set] : setters) {
    try {
      set(*field_, text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const TError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' is not a valid number");
    }
  }
  EXPECT_EQ(field_->MinValue(), "0");
  EXPECT_EQ(field_->Increment(), "0.1");
  EXPECT_EQ(field_->Value(), "0");
  EXPECT_EQ(field_->text(), "0.00");
}

TEST_F(FLEditTest, LimitsApplyAtTheNextRefreshAndReadWithTheShownDecimals) {
  field_->SetValue("50");
  field_->SetMaxValue("10");
  EXPECT_EQ(field_->text(), "50.00");
  // Changing the decimals refreshes the field, and only then does the lowered maximum pull 50 down
  // to 10.
  field_->SetKetaDec(0);
  EXPECT_EQ(field_->text(), "10");
  EXPECT_EQ(field_->Value(), "10");
  // The increment is read back with the shown decimals, so 0.1 with none reads as 0.
  EXPECT_EQ(field_->Increment(), "0");
}

TEST_F(FLEditTest, AnotherWindowTakingTheFocusCommitsNothing) {
  Type("");  // would be an error if committed
  QWidget other;
  other.show();
  other.activateWindow();
  // The test must stop here if the other window never becomes active, since the checks below would
  // then say nothing about losing the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  EXPECT_FALSE(field_->hasFocus());
  EXPECT_EQ(errors_.size(), 0);
  EXPECT_EQ(field_->text(), "");
}

TEST_F(FLEditTest, FocusSelectsAllUnlessALeftClickBroughtIt) {
  field_->setFocus(Qt::OtherFocusReason);  // the edit itself selects only on Tab
  EXPECT_EQ(field_->selectedText(), "0.00");
  Leave();
  QTest::mouseClick(field_, Qt::LeftButton, {}, QPoint(8, field_->height() / 2));
  EXPECT_TRUE(field_->hasFocus());
  EXPECT_EQ(field_->selectedText(), "");
  // Another button's press brings the focus as the keyboard does.
  Leave();
  // Keeps the right button from opening the edit's menu, so that the press does nothing but bring
  // the focus.
  field_->setContextMenuPolicy(Qt::NoContextMenu);
  QTest::mousePress(field_, Qt::RightButton, {}, QPoint(8, field_->height() / 2));
  EXPECT_TRUE(field_->hasFocus());
  EXPECT_EQ(field_->selectedText(), "0.00");
  QTest::mouseRelease(field_, Qt::RightButton, {}, QPoint(8, field_->height() / 2));
}

TEST_F(FLEditTest, GrowsToItsMinimumHeightAndKeepsTextOffTheArrows) {
  field_->resize(77, 10);
  const int own = field_->fontMetrics().height();
  const int system = QFontMetrics(QApplication::font()).height();
  // The requested height of 10 is too small and gives way to this sum. With both fonts 16 high it
  // is 16 + 16 / 4 + 6 = 26.
  EXPECT_EQ(field_->height(), own + std::min(own, system) / 4 + 6);

  field_->resize(77, 22);
  // The default maximum of 100 would not admit the twelve-digit number needed to overfill the
  // field.
  field_->SetMaxValue("1e12");
  field_->SetValue("123456789012");
  field_->end(false);
  field_->repaint();  // the edit scrolls its text when it paints
  const QRect arrows = Arrows()->geometry();
  EXPECT_TRUE(field_->rect().contains(arrows));
  // QRect::right() is the last column inside the rectangle: 73 in a field 77 wide, which leaves
  // three free columns at the edge.
  EXPECT_EQ(arrows.right(), field_->width() - 4);
  EXPECT_LT(field_->cursorRect().right(), arrows.left());
}

}  // namespace
}  // namespace pixolet
