/*
 * Reads the text once, left to right, into a map from lower-cased key to value: each pair is a key
 * up to an unpaired '=', then a quoted or bare value up to ';'. Any malformed pair throws
 * QuorvaneError through malformed(). value() and contains() lower-case the key they are asked for,
 * so lookups ignore case. A key given twice keeps its last value, since QMap::insert replaces.
 */
#include "data/store/ConnectionString.h"

#include "data/store/QuorvaneError.h"

namespace {

[[noreturn]] void malformed(const QString &why)
{
    throw QuorvaneError(QStringLiteral("连接字符串格式错误：%1").arg(why));
}

} // namespace

ConnectionString ConnectionString::parse(const QString &text)
{
    ConnectionString result;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // Key: everything up to '=', where "==" stands for a literal '='.
        QString key;
        while (i < n) {
            if (text[i] == QLatin1Char('=')) {
                if (i + 1 < n && text[i + 1] == QLatin1Char('=')) {
                    key += QLatin1Char('=');
                    i += 2;
                    continue;
                }
                break;
            }
            // A ';' before any key text skips an empty pair, so ";;a=1;" parses as the single pair
            // a=1.
            if (text[i] == QLatin1Char(';') && key.trimmed().isEmpty()) {
                key.clear();
                ++i;
                continue;
            }
            if (text[i] == QLatin1Char(';'))
                malformed(QStringLiteral("“%1”缺少“=”").arg(key.trimmed()));
            key += text[i++];
        }
        key = key.trimmed();
        // The text ran out while a key was being read: only whitespace left over is allowed, and
        // it ends the parse.
        if (i >= n) {
            if (!key.isEmpty())
                malformed(QStringLiteral("“%1”缺少“=”").arg(key));
            break;
        }
        if (key.isEmpty())
            malformed(QStringLiteral("缺少关键字"));
        ++i; // '='

        while (i < n && text[i].isSpace())
            ++i;
        QString value;
        // Inside quotes a doubled quote stands for one, so 'it''s' gives it's. Only whitespace may
        // come between the closing quote and the next ';'.
        if (i < n && (text[i] == QLatin1Char('"') || text[i] == QLatin1Char('\''))) {
            const QChar quote = text[i++];
            bool closed = false;
            while (i < n) {
                if (text[i] == quote) {
                    if (i + 1 < n && text[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text[i++];
            }
            if (!closed)
                malformed(QStringLiteral("“%1”的值缺少结束引号").arg(key));
            while (i < n && text[i].isSpace())
                ++i;
            if (i < n && text[i] != QLatin1Char(';'))
                malformed(QStringLiteral("“%1”的值在引号后有多余字符").arg(key));
        } else {
            // A bare value runs to the next ';' and is trimmed, so it cannot hold a ';'.
            while (i < n && text[i] != QLatin1Char(';'))
                value += text[i++];
            value = value.trimmed();
        }
        if (i < n)
            ++i; // ';'
        result.m_values.insert(key.toLower(), value);
    }
    return result;
}

QString ConnectionString::value(const QString &key) const
{
    return m_values.value(key.toLower());
}

bool ConnectionString::contains(const QString &key) const
{
    return m_values.contains(key.toLower());
}
