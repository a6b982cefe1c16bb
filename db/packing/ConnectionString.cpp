/*
 * Splits a connection string into key and value pairs with one forward scan whose position is kept
 * in at, and finds a key's value by reading those pairs in order.
 */
#include "db/packing/ConnectionString.h"

#include "util/Error.h"

namespace kelvara {

QList<std::pair<QString, QString>> connectionStringPairs(QStringView text) {
    QList<std::pair<QString, QString>> pairs;
    const qsizetype size = text.size();
    qsizetype at = 0;
    const auto skipBlanks = [&] {
        while (at < size && text[at].isSpace()) ++at;
    };
    while (at < size) {
        const qsizetype pairStart = at;
        // The error captures pairStart, so the index it reports is where the faulty pair begins,
        // not where the fault was found.
        const auto malformed = [pairStart] {
            return Error(QStringLiteral("The initialization string is malformed from index %1")
                             .arg(pairStart));
        };
        QString key;
        while (at < size && text[at] != u';') {
            if (text[at] == u'=') {
                // A doubled "=" adds one "=" and steps past both, so "a==b=c" gives the key "a=b"
                // and the value "c".
                if (at + 1 < size && text[at + 1] == u'=') {
                    key.append(u'=');
                    at += 2;
                    continue;
                }
                break;
            }
            key.append(text[at++]);
        }
        // The part is dropped, and at steps past its ";", or past the end, which ends the loop.
        if (at >= size || text[at] == u';') {  // no "=": not a pair
            ++at;
            continue;
        }
        ++at;  // the "="
        skipBlanks();
        QString value;
        if (at < size && (text[at] == u'"' || text[at] == u'\'')) {
            const QChar quote = text[at++];
            for (;;) {
                if (at >= size) throw malformed();
                if (text[at] == quote) {
                    // A doubled quote of the opening kind is one quote: 'it''s' gives it's.
                    if (at + 1 < size && text[at + 1] == quote) {
                        value.append(quote);
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                value.append(text[at++]);
            }
            skipBlanks();
            // Only blanks may follow the closing quote before the next ";".
            if (at < size && text[at] != u';') throw malformed();
        } else {
            const qsizetype end = text.indexOf(u';', at);
            // An unquoted value runs to the next ";" and may hold "=" or quotes after its first
            // character.
            value = text.sliced(at, (end < 0 ? size : end) - at).trimmed().toString();
            at = end < 0 ? size : end;
        }
        // At the end of the text this steps past size, which stops the loop.
        ++at;  // the ";"
        pairs.append({key.trimmed(), value});
    }
    return pairs;
}

QString connectionStringValue(QStringView text, QStringView key) {
    for (const auto& [name, value] : connectionStringPairs(text)) {
        // The first match wins; a missing key gives an empty string, the same as an empty value.
        if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

}  // namespace kelvara
