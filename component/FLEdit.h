#pragma once

#include <QLineEdit>
#include <QString>
#include <memory>

#include "component/UpDown.h"

class QMenu;

namespace pixolet {

// An edit for one number, with an arrow pair at its right end. Only digits,
// "." and "-" can be typed; the number is validated when it is committed
// (Enter, leaving the field, an arrow step, or a write of Value) and then
// kept between the minimum and the maximum and shown with exactly KetaDec
// decimals. The outside sees the numbers as text; "." is the decimal point
// whatever the locale.
//
// A conversion error in a user action (Enter, leaving, a step) leaves the
// number as it was and is reported through OnError, for the application's
// error box. The setters that say so throw TError instead.
class TFLEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TFLEdit(QWidget* parent = nullptr);

  // The committed number in the general format ("0", "12.5"), not the text shown.
  QString Value() const;
  // "" sets 0. Throws TError naming the text when it is not a number; nothing changes then.
  void SetValue(const QString& value);
  // Read as the text would show them, without trailing zeros.
  QString MinValue() const;
  QString MaxValue() const;
  QString Increment() const;
  // Throws TError when the text is not a number. The value is clamped at the next refresh.
  void SetMinValue(const QString& value);
  // Ignores a text that is not a number. The value is clamped at the next refresh.
  void SetMaxValue(const QString& value);
  // Throws TError when the text is not a number.
  void SetIncrement(const QString& value);
  int KetaDec() const { return ketaDec_; }
  // A negative count shows no decimals.
  void SetKetaDec(int decimals);

  bool EditorEnabled() const { return editorEnabled_; }
  void SetEditorEnabled(bool enabled) { editorEnabled_ = enabled; }
  bool ArrowKeys() const { return arrowKeys_; }
  void SetArrowKeys(bool enabled) { arrowKeys_ = enabled; }
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool enabled) { autoSelect_ = enabled; }
  TUDOrientation Orientation() const { return arrows_->Orientation(); }
  void SetOrientation(TUDOrientation orientation) { arrows_->SetOrientation(orientation); }
  int SpinWidth() const { return spinWidth_; }
  // Takes effect at the next size change.
  void SetSpinWidth(int width);

  // The font's line height plus room for the frame: lower, the field grows.
  int MinimumHeight() const;
  // The edit's own menu, cut and paste disabled where the field refuses them.
  std::unique_ptr<QMenu> CreateContextMenu();

 signals:
  // The text changed: typing, cut, paste, or a refresh that shows another text.
  void OnChange();
  // Enter, always; leaving the field, when the typed number differs from the value.
  void OnValueChanged(QObject* sender);
  // After each step. Sender is the arrow pair, or the field for the Up and Down keys.
  void onBtnClick(QObject* sender, TUDBtnType button);
  void OnError(const QString& message);

 protected:
  // The step: takes over a typed number, then adds or subtracts the increment.
  // Throws TError when the typed text is not a number.
  virtual void UpDownClick(QObject* sender, TUDBtnType button);
  virtual void ValueChanged(QObject* sender);
  // The system's beep, for a refused key.
  virtual void Beep();

  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void RefreshText();
  QString PatternText(double number) const;
  void Commit();
  static bool CharacterKey(const QKeyEvent& event);
  void CharacterStage(QKeyEvent* event);
  bool EditingAllowed() const { return editorEnabled_ && !isReadOnly(); }
  void LayOutArrows();
  // Runs a user action; its conversion error goes to OnError.
  template <class Action>
  void Reporting(Action&& action);

  TUpDown* arrows_;
  float minimum_ = 0;
  float maximum_ = 100;
  float increment_ = 0.1F;
  double value_ = 0;
  int ketaDec_ = 2;
  bool editorEnabled_ = true;
  bool arrowKeys_ = false;
  bool autoSelect_ = true;
  int spinWidth_ = 30;
};

}  // namespace pixolet
