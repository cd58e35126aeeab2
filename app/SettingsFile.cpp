/*
 * Turns a map of settings into text and back, one line per value, with a tag before each value
 * that tells text from integer. Writing escapes text so that a value cannot break its line, and
 * refuses the whole map when one entry does not fit. Reading undoes the escapes and drops just the
 * lines it cannot read, taking an integer only in the spelling that writing gives it.
 */
#include "app/SettingsFile.h"

#include <QString>
#include <algorithm>

namespace pixolet {
namespace {

const QString kStringTag = QStringLiteral("sz:");
const QString kIntegerTag = QStringLiteral("dword:");

QString Escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    // The backslash itself is doubled, or a text holding a backslash and an n would come back as a
    // line feed.
    if (c == u'\\')
      out += QStringLiteral("\\\\");
    else if (c == u'\n')
      out += QStringLiteral("\\n");
    else if (c == u'\r')
      out += QStringLiteral("\\r");
    else
      out += c;
  }
  return out;
}

std::optional<QString> Unescape(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') return std::nullopt;  // written only as "\\r"
    if (text[i] != u'\\') {
      out += text[i];
      continue;
    }
    // Steps to the escaped character; a backslash at the very end has none, so the text is
    // damaged.
    if (++i == text.size()) return std::nullopt;
    if (text[i] == u'\\')
      out += u'\\';
    else if (text[i] == u'n')
      out += u'\n';
    else if (text[i] == u'r')
      out += u'\r';
    else
      return std::nullopt;
  }
  return out;
}

// Exactly what QString::number writes: no sign but a minus, no leading zero,
// no white space, no "-0". Qt's own parser stops at a NUL and skips white
// space, so "7<NUL>garbage" would read as 7.
std::optional<int> ParseInteger(QStringView text) {
  const QStringView digits = text.startsWith(u'-') ? text.mid(1) : text;
  const bool decimal = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                        [](QChar c) { return c >= u'0' && c <= u'9'; });
  if (!decimal || (digits.startsWith(u'0') && text != u"0")) return std::nullopt;
  bool ok = false;
  // The digit test says nothing of the range: 2147483648 passes it and fails here.
  const int value = text.toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

QSettings::SettingsMap ParseSettingsText(QByteArrayView text) {
  QSettings::SettingsMap values;
  const QString decoded = QString::fromUtf8(text);
  for (QStringView line : QStringView(decoded).split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    const qsizetype equals = line.indexOf(u'=');
    // 0 means an empty key, -1 no sign at all. The first sign splits, so "a=sz:b=c" gives the key
    // "a" and the text "b=c".
    if (equals <= 0) continue;
    const QString key = line.left(equals).toString();
    const QStringView value = line.mid(equals + 1);
    if (value.startsWith(kStringTag)) {
      if (auto s = Unescape(value.mid(kStringTag.size()))) values.insert(key, *s);
    } else if (value.startsWith(kIntegerTag)) {
      if (auto n = ParseInteger(value.mid(kIntegerTag.size()))) values.insert(key, *n);
    }
  }
  return values;
}

std::optional<QByteArray> SettingsText(const QSettings::SettingsMap& values) {
  QByteArray out;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    // Reading would cut such a key at the sign or the line feed, so nothing is written at all.
    if (it.key().contains(u'=') || it.key().contains(u'\n')) return std::nullopt;
    QString line = it.key() + u'=';
    if (it.value().typeId() == QMetaType::Int)
      line += kIntegerTag + QString::number(it.value().toInt());
    else if (it.value().typeId() == QMetaType::QString)
      line += kStringTag + Escape(it.value().toString());
    else
      return std::nullopt;
    out += line.toUtf8() + '\n';
  }
  return out;
}

}  // namespace pixolet
