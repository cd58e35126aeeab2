#include "component/FLEdit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <exception>

#include "core/Error.h"
#include "core/NumberText.h"

namespace pixolet {
namespace {

double ToNumber(const QString& text) { return ParseNumber(text.toStdString()); }

// The limits and the increment are held as 32-bit floats.
float ToFloat(const QString& text) { return ParseFloat(text.toStdString()); }

// What may be typed: the number is checked only when it is committed.
bool NumericText(const QString& text) {
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return QStringLiteral("0123456789.-").contains(c); });
}

// Focus that moves inside the window, not to a menu or another window.
bool MovesWithinWindow(Qt::FocusReason reason) {
  return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

}  // namespace

template <class Action>
void TFLEdit::Reporting(Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    emit OnError(QString::fromUtf8(e.what()));
  }
}

TFLEdit::TFLEdit(QWidget* parent) : QLineEdit(parent), arrows_(new TUpDown(this)) {
  arrows_->resize(spinWidth_, 17);
  arrows_->setCursor(Qt::ArrowCursor);
  // A drop would insert text past the key filter, also with the editor disabled.
  setAcceptDrops(false);
  connect(this, &QLineEdit::textChanged, this, &TFLEdit::OnChange);
  connect(arrows_, &TUpDown::Click, this,
          [this](TUDBtnType button) { Reporting([&] { UpDownClick(arrows_, button); }); });
  SetKetaDec(2);
  SetIncrement(QStringLiteral("0.1"));
  SetValue(QStringLiteral("0"));
}

QString TFLEdit::Value() const { return QString::fromStdString(GeneralNumberText(value_)); }

void TFLEdit::SetValue(const QString& value) {
  value_ = value.isEmpty() ? 0 : ToNumber(value);
  RefreshText();
}

QString TFLEdit::MinValue() const { return PatternText(minimum_); }
QString TFLEdit::MaxValue() const { return PatternText(maximum_); }
QString TFLEdit::Increment() const { return PatternText(increment_); }

void TFLEdit::SetMinValue(const QString& value) { minimum_ = ToFloat(value); }

void TFLEdit::SetMaxValue(const QString& value) {
  try {
    maximum_ = ToFloat(value);
  } catch (const TError&) {
    // A maximum that is not a number leaves the old one, unreported.
  }
}

void TFLEdit::SetIncrement(const QString& value) { increment_ = ToFloat(value); }

void TFLEdit::SetKetaDec(int decimals) {
  ketaDec_ = std::max(decimals, 0);
  RefreshText();
}

void TFLEdit::SetSpinWidth(int width) {
  spinWidth_ = width;
  arrows_->resize(width, arrows_->height());
}

// All integer digits, at least one, and up to KetaDec decimals without trailing zeros.
QString TFLEdit::PatternText(double number) const {
  std::string text = FixedNumberText(number, ketaDec_);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return QString::fromStdString(text);
}

void TFLEdit::RefreshText() {
  // A minimum above the maximum wins.
  if (value_ > maximum_) value_ = maximum_;
  if (value_ < minimum_) value_ = minimum_;
  // Unchanged text raises no OnChange.
  setText(QString::fromStdString(FixedNumberText(value_, ketaDec_)));
}

void TFLEdit::Commit() { SetValue(text()); }

void TFLEdit::UpDownClick(QObject* sender, TUDBtnType button) {
  setFocus(Qt::OtherFocusReason);
  if (isReadOnly()) return;
  if (Value() != text()) Commit();  // a typed number is where the step starts
  value_ += button == TUDBtnType::btNext ? increment_ : -increment_;
  RefreshText();
  selectAll();
  emit onBtnClick(sender, button);
}

void TFLEdit::ValueChanged(QObject* sender) { emit OnValueChanged(sender); }

void TFLEdit::Beep() { QApplication::beep(); }

// Keys that type a character, as opposed to those that move the caret or
// delete: these pass the field's filter.
bool TFLEdit::CharacterKey(const QKeyEvent& event) {
  const int key = event.key();
  if (key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
    return true;
  const Qt::KeyboardModifiers chord = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (chord == Qt::ControlModifier) return key >= Qt::Key_A && key <= Qt::Key_Z;
  return !event.text().isEmpty() && event.text().front().isPrint();
}

void TFLEdit::keyPressEvent(QKeyEvent* event) {
  if (isReadOnly()) return;  // every key is discarded
  if (arrowKeys_ && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
    Reporting(
        [&] { UpDownClick(this, event->key() == Qt::Key_Up ? TUDBtnType::btNext : TUDBtnType::btPrev); });
  }
  // Alt with a key is the window's (a mnemonic, a shortcut), never typing.
  const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
  if (chord == Qt::AltModifier && !event->text().isEmpty()) {
    event->ignore();
    return;
  }
  if (CharacterKey(*event)) {
    CharacterStage(event);
    return;
  }
  // Shift+Insert and Shift+Delete paste and cut without typing a character.
  if (!editorEnabled_ && (event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste))) return;
  QLineEdit::keyPressEvent(event);
}

void TFLEdit::CharacterStage(QKeyEvent* event) {
  if (!editorEnabled_) {
    Beep();
    return;
  }
  const int key = event->key();
  const bool control = event->modifiers() & Qt::ControlModifier;
  const bool numeric = !control && event->text().size() == 1 && NumericText(event->text());
  // Ctrl+Backspace types a delete character, not a backspace: refused.
  if (numeric || (key == Qt::Key_Backspace && !control) || event->matches(QKeySequence::Copy) ||
      event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Paste)) {
    QLineEdit::keyPressEvent(event);
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    Reporting([this] {
      Commit();
      ValueChanged(this);
    });
  } else if (key != Qt::Key_Escape) {
    Beep();
  }
}

void TFLEdit::inputMethodEvent(QInputMethodEvent* event) {
  // What an input method commits passes the filter that typed keys pass.
  const QString commit = event->commitString();
  if (commit.isEmpty() || (EditingAllowed() && NumericText(commit))) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  if (!isReadOnly()) Beep();
  QInputMethodEvent composing(event->preeditString(), event->attributes());
  QLineEdit::inputMethodEvent(&composing);
}

void TFLEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // Only a press of the left button places the caret itself.
  const bool leftPress =
      event->reason() == Qt::MouseFocusReason && (QGuiApplication::mouseButtons() & Qt::LeftButton);
  if (autoSelect_ && !leftPress && MovesWithinWindow(event->reason())) selectAll();
}

void TFLEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A menu or another window taking the focus is no leaving: the user comes back to the same text.
  if (!MovesWithinWindow(event->reason())) return;
  Reporting([this] {
    const bool changed = ToNumber(text()) != ToNumber(Value());
    Commit();
    if (changed) ValueChanged(this);
  });
}

int TFLEdit::MinimumHeight() const {
  const int own = fontMetrics().height();
  const int system = QFontMetrics(QApplication::font()).height();
  constexpr int kBorder = 1;  // a thin line, in logical pixels
  return own + std::min(system, own) / 4 + 4 * kBorder + 2;
}

void TFLEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  if (height() < MinimumHeight()) resize(width(), MinimumHeight());
  LayOutArrows();
}

void TFLEdit::LayOutArrows() {
  // Inside the frame when there is one, flush with the right edge when not.
  if (hasFrame()) {
    arrows_->setGeometry(width() - spinWidth_ - 3, 2, spinWidth_, height() - 5);
  } else {
    arrows_->setGeometry(width() - spinWidth_, 1, spinWidth_, height() - 3);
  }
  // The text stops 2 pixels short of the arrows, so it never runs under them.
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  setTextMargins(0, 0, std::max(0, contents.x() + contents.width() - (arrows_->x() - 2)), 0);
}

std::unique_ptr<QMenu> TFLEdit::CreateContextMenu() {
  std::unique_ptr<QMenu> menu(createStandardContextMenu());
  if (!EditingAllowed()) {
    // The edit's own labels, before the tab that shows the shortcut.
    const QString cut = QLineEdit::tr("Cu&t"), paste = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
      const QString label = action->text().section(QLatin1Char('\t'), 0, 0);
      if (label == cut || label == paste) action->setEnabled(false);
    }
  }
  return menu;
}

void TFLEdit::contextMenuEvent(QContextMenuEvent* event) { CreateContextMenu()->exec(event->globalPos()); }

void TFLEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the selection on X11.
  if (event->button() == Qt::MiddleButton && !EditingAllowed()) return;
  QLineEdit::mouseReleaseEvent(event);
}

}  // namespace pixolet
